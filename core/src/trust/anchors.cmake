# Turns a PEM bundle of CA certificates into a C++ source with one string per certificate.
# Run as: cmake -DBUNDLE=<bundle> -DOUT=<file.cpp> -P anchors.cmake
file(READ "${BUNDLE}" bundle)
string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[A-Za-z0-9+/=\r\n]+-----END CERTIFICATE-----" certs "${bundle}")
list(LENGTH certs count)
if(count EQUAL 0)
  message(FATAL_ERROR "no certificates in ${BUNDLE}")
endif()
set(body "")
foreach(cert IN LISTS certs)
  string(REPLACE "\r" "" cert "${cert}")
  string(APPEND body "    R\"pem(${cert}\n)pem\",\n")
endforeach()
file(WRITE "${OUT}.tmp"
"// Generated from ${BUNDLE} when the program was built; do not edit.
#include <cstddef>
#include <string_view>

namespace quorl::trust::detail {

extern const std::string_view kBuiltinAnchors[];
extern const std::size_t kBuiltinAnchorCount;

const std::string_view kBuiltinAnchors[] = {
${body}};
const std::size_t kBuiltinAnchorCount = ${count};

}  // namespace quorl::trust::detail
")
file(RENAME "${OUT}.tmp" "${OUT}")
