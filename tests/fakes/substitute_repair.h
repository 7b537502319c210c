// Substitutes for the collaborators of the configuration repair: a communication service that
// answers endpoint identifiers as told, and replacement operations that record when they ran.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dependency_factory.h"
#include "platform/platform.h"
#include "utils/run.h"

namespace wd::fakes {

struct RepairScript {
  /// The private endpoint identifiers answered, one per call; "" once they run out.
  std::deque<std::string> endpointAnswers;
  /// The agent service URL in force at each identifier request.
  std::vector<std::string> askedWith;
  /// Replacement operations by name ("ReplaceAsset"), with the clock's time when each ran.
  std::vector<std::pair<std::string, platform::TimePoint>> replaced;
  std::map<std::string, Error> replaceErrors;
  /// Called at each replacement, so a test can look at the machine's state at that moment.
  std::function<void(const std::string&)> onReplace;
};

class SubstituteEndpointSource final : public model::CommunicationService {
 public:
  explicit SubstituteEndpointSource(RepairScript& s) : s_(s) {}
  std::string GetPrivateEndpointID() override {
    s_.askedWith.push_back(utils::Run().agentServiceURL);
    if (s_.endpointAnswers.empty()) return "";
    std::string id = s_.endpointAnswers.front();
    s_.endpointAnswers.pop_front();
    return id;
  }
  void PostAPIModelToDC(model::WatchdogExecutionContext&, const std::string&, const std::string&) override {}
  void SendDatatoELK(model::RunLog*, const std::string&, const std::string&) override {}
  Status SendDeleteHeartbeatRequest(const std::string&, const std::string&) override { return Ok(); }

 private:
  RepairScript& s_;
};

class SubstituteReplaceOperations final : public model::ReplaceOperationsService {
 public:
  explicit SubstituteReplaceOperations(RepairScript& s) : s_(s) {}
  Status ReplaceAgentCore() override { return Run("ReplaceAgentCore"); }
  Status ReplaceAgentManager() override { return Run("ReplaceAgentManager"); }
  Status ReplaceAsset() override { return Run("ReplaceAsset"); }
  Status ReplaceInstallationManager() override { return Run("ReplaceInstallationManager"); }
  Status ReplaceVersion() override { return Run("ReplaceVersion"); }

 private:
  Status Run(const std::string& name) {
    s_.replaced.emplace_back(name, platform::Current().clock->Now());
    if (s_.onReplace) s_.onReplace(name);
    if (auto it = s_.replaceErrors.find(name); it != s_.replaceErrors.end()) return Fail(it->second);
    return Ok();
  }
  RepairScript& s_;
};

/// The real factory with the two collaborators above in place.
class RepairFactory : public app::watchdogDepFactories {
 public:
  explicit RepairFactory(RepairScript& s) : s_(s) {}
  std::unique_ptr<model::CommunicationService> GetCommunicationService() override {
    return std::make_unique<SubstituteEndpointSource>(s_);
  }
  std::unique_ptr<model::ReplaceOperationsService> GetReplaceOperationsService() override {
    return std::make_unique<SubstituteReplaceOperations>(s_);
  }

 private:
  RepairScript& s_;
};

}  // namespace wd::fakes
