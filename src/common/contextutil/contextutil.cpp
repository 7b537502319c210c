// Request data kept in a request context.
#include "common/contextutil/contextutil.h"

namespace wd::contextutil {

Context WithData(Context parent, Data data) {
  parent.data_ = std::move(data);
  return parent;
}

Data GetData(const Context* ctx) {
  if (ctx == nullptr || !ctx->data_) return {};
  return *ctx->data_;
}

}  // namespace wd::contextutil
