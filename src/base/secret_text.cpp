#include "base/secret_text.hpp"

#include <string.h>

namespace orv {

void wipe(std::string& text) {
  // explicit_bzero, unlike memset, is not removed as a dead store before the free.
  ::explicit_bzero(text.data(), text.capacity());
  text.clear();
}

}  // namespace orv
