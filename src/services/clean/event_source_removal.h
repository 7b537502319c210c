// The uninstall's removal of the event source registration that the self-heal task's creation made.
#pragma once

namespace wd::services::clean {

/// Removes the Application log registration of the configured event source when its message file
/// is this program, as it runs or as installed in the Korvalis directory; a registration for any
/// other file stays. Reads the watchdog configuration, so it runs before the installation folder
/// goes. Writes one line to the run log whatever the outcome; never fails.
void RemoveEventSourceRegistration();

}  // namespace wd::services::clean
