#include "tws/version.hpp"
