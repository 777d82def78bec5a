#include "framecompositor.h"
