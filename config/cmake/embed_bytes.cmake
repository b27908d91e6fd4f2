# Writes the bytes of INPUT into OUTPUT as a C++ array (the embedded,
# compressed placeholder page).
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}
"// Generated at build time from dist-stub/index.html; do not edit.
#include <cstddef>

#include \"embedded_page.hpp\"

namespace halvo::detail {
extern const unsigned char INDEX_HTML_BR[] = {
${bytes}
};
extern const std::size_t INDEX_HTML_BR_SIZE = ${size};
}  // namespace halvo::detail
")
