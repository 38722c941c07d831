// Variable-length-code tables (built with the shared bit reader).
#include "video/bitreader.h"
