#include "dbdownloader.h"
