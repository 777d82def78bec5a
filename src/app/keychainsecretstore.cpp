#include "keychainsecretstore.h"
