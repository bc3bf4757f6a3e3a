// Tells systemd how the service stands (Type=notify): ready once it accepts connections,
// reloading around SIGHUP, stopping once it drains. Does nothing outside systemd.
#pragma once

namespace service {

void notify_ready();
void notify_reloading();
void notify_stopping();

}  // namespace service
