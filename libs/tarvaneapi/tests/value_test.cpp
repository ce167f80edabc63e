#include "tarvaneapi/value.hpp"
