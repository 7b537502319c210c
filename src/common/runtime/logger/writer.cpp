// The console writer.
#include "common/runtime/logger/writer.h"

#include "platform/platform.h"

namespace wd::logger {

// Sends the bytes to the stream chosen at construction, looking up the console anew on each call.
Status ConsoleWriter::Write(std::string_view bytes) {
  platform::Console& console = *platform::Current().console;
  if (stream_ == Stream::kOut) {
    console.WriteOut(bytes);
  } else {
    console.WriteErr(bytes);
  }
  return Ok();
}

}  // namespace wd::logger
