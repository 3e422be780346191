#include "verify/manifest.hpp"
