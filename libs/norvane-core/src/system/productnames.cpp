// The product's names, as the application gave them.
#include "norvane-core/system/productnames.h"

#include <utility>

namespace norvane {

namespace {

ProductNames& names() {
  static auto& value = *new ProductNames;  // read by threads until the process ends
  return value;
}

}  // namespace

void set_product_names(ProductNames n) { names() = std::move(n); }

const ProductNames& product_names() { return names(); }

}  // namespace norvane
