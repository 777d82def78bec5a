#include "eventmanager.h"
