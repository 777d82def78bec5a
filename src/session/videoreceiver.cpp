#include "videoreceiver.h"
