#include "datachannel.h"
