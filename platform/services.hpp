#pragma once
// The set of operating-system services in force for a run. Start-up picks the real
// one; tests build one from recorded answers.
#include "platform/drives.hpp"
#include "platform/event_log.hpp"
#include "platform/http.hpp"
#include "platform/prefetch_folder.hpp"
#include "platform/processes.hpp"
#include "platform/registry.hpp"
#include "platform/service_manager.hpp"
#include "platform/system.hpp"
#include "platform/volumes.hpp"

namespace corvid::platform {

struct Services {
  const SystemFacts& system;
  const HttpClient& http;
  const Processes& processes;
  const Registry& registry;
  const Drives& drives;
  const Volumes& volumes;
  const EventLog& event_log;
  const PrefetchFolder& prefetch_folder;
  const ServiceManager& service_manager;
};

// win32 on Windows, posix elsewhere; lives for the whole process.
const Services& real_services();

}  // namespace corvid::platform
