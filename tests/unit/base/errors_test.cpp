// Errors from errno: the code is errno's, or the fallback when the C runtime left none.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <string>

#include "base/errors.h"
#include "base/files.h"

namespace wd {
namespace {

TEST(ErrorsTest, ErrnoCodeIsErrnoOrNothing) {
  // Each value is taken right after errno is set: the test framework's own calls may change it.
  errno = 0;
  const auto none = ErrnoCode();
  const auto noneOr = ErrnoCodeOr(std::errc::io_error);
  errno = ENOENT;
  const auto some = ErrnoCode();
  const auto someOr = ErrnoCodeOr(std::errc::io_error);
  errno = 0;

  EXPECT_FALSE(none.has_value());
  EXPECT_EQ(noneOr, std::make_error_code(std::errc::io_error));
  EXPECT_EQ(some, std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(someOr, std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST(ErrorsTest, ErrnoErrorNamesTheRuntimesReasonOrTheGivenOne) {
  struct Case {
    int err;
    const char* reasonWhenNone;  // null: the two-argument form
    std::string message;
    std::int64_t code;
  };
  const Case cases[] = {
      {EACCES, nullptr, std::string("open a.json: ") + std::strerror(EACCES), EACCES},
      {ENOENT, "unable to open", std::string("open a.json: ") + std::strerror(ENOENT), ENOENT},
      {0, "unable to open", "open a.json: unable to open", 0},
      {0, "", "open a.json: ", 0},
  };
  for (const auto& c : cases) {
    const Error e = c.reasonWhenNone ? ErrnoError("open a.json", c.err, c.reasonWhenNone) : ErrnoError("open a.json", c.err);
    EXPECT_EQ(e.Message(), c.message);
    EXPECT_EQ(e.Code(), c.code);
  }
}

TEST(ErrorsTest, ErrnoFileErrorTakesErrnoBeforeTheFallback) {
  errno = EACCES;
  Error e = files::ErrnoFileError("create", "C:\\x\\y.txt", std::errc::io_error);
  errno = 0;
  EXPECT_EQ(e.Message(), "create C:\\x\\y.txt: " + std::make_error_code(std::errc::permission_denied).message());
  EXPECT_EQ(e.Code(), EACCES);

  errno = 0;
  e = files::ErrnoFileError("write", "C:\\x\\y.txt", std::errc::no_space_on_device);
  EXPECT_EQ(e.Message(), "write C:\\x\\y.txt: " + std::make_error_code(std::errc::no_space_on_device).message());
  EXPECT_EQ(e.Code(), ENOSPC);
}

}  // namespace
}  // namespace wd
