#include "linearize.h"
