#include "platform/services.hpp"

namespace corvid::platform {

const Services& real_services() {
  static const Services services{real_system_facts(), system_http_client(), real_processes(),
                                 real_registry(),     real_drives(),        real_volumes(),
                                 real_event_log(),    real_prefetch_folder(), real_service_manager()};
  return services;
}

}  // namespace corvid::platform
