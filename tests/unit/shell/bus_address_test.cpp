/*
 * Tabulates the D-Bus addresses for which bus_socket_file() returns a path and those for which it
 * returns nullopt.
 */
#include "shell/bus_address.hpp"

#include <gtest/gtest.h>

namespace murra::shell {
namespace {

TEST(BusAddress, OnlyAUnixPathAddressHasASocketFileToWatch) {
  // Percent escapes are decoded, so %20, %2c and %3D become a space, a comma and an equals sign,
  // while the malformed %2 and %zz spoil the address. The path must be absolute and not stand
  // beside abstract, and a list of two addresses yields nothing.
  const struct {
    const char* address;
    std::optional<std::string> file;
  } cases[] = {
      {"unix:path=/run/user/1000/bus", "/run/user/1000/bus"},
      {"unix:path=/tmp/dbus-x,guid=0123456789abcdef0123456789abcdef", "/tmp/dbus-x"},
      {"unix:guid=0123,path=/tmp/b", "/tmp/b"},
      {"unix:path=/tmp/a%20b%2cc%3D", "/tmp/a b,c="},
      {"unix:abstract=/tmp/dbus-Ab12", std::nullopt},
      {"unix:path=/tmp/b,abstract=/tmp/c", std::nullopt},
      {"unix:tmpdir=/tmp", std::nullopt},
      {"unix:runtime=yes", std::nullopt},
      {"tcp:host=localhost,port=4000", std::nullopt},
      {"unix:path=/tmp/a;unix:path=/tmp/b", std::nullopt},
      {"unix:path=relative/bus", std::nullopt},
      {"unix:path=", std::nullopt},
      {"unix:path=/tmp/a%2", std::nullopt},
      {"unix:path=/tmp/a%zz", std::nullopt},
      {"unix:path", std::nullopt},
      {"unix:", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bus_socket_file(c.address), c.file) << c.address;
}

}  // namespace
}  // namespace murra::shell
