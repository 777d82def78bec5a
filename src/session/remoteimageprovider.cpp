#include "remoteimageprovider.h"
