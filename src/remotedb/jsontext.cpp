#include "jsontext.h"
