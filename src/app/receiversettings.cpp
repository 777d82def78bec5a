#include "receiversettings.h"
