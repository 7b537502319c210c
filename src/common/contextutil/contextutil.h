// The request context: facts about the request being served, carried along with it.
#pragma once

#include <optional>
#include <string>

namespace wd::contextutil {

/// What a request context may carry about its request.
struct Data {
  std::string PartnerID;
  std::string UserID;
  std::string CompanyID;
  std::string SiteID;
  std::string EndpointID;
  std::string AgentID;
  std::string ClientID;
  std::string TransactionID;
  std::string RequestID;
};

/// A request context. The request data is kept under a key private to this package: only
/// WithData puts it there and only GetData reads it.
class Context {
 public:
  Context() = default;

 private:
  friend Context WithData(Context parent, Data data);
  friend Data GetData(const Context* ctx);
  std::optional<Data> data_;
};

/// A context like `parent` that carries `data`.
Context WithData(Context parent, Data data);

/// The request data of the context, or an all-empty record when the context is absent (null)
/// or carries none.
Data GetData(const Context* ctx);

}  // namespace wd::contextutil
