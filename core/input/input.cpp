#include "core/input/input.h"
