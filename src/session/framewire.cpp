#include "framewire.h"
