// An empty ICU data library in place of ICU's own (about 30 MB), as ICU's stub data library is.
// The launcher asks ICU only for what its common library carries compiled in: UTF-8 and
// UTF-16 conversion, character properties and case mapping in the root locale. Anything that
// needs data (collation, conversion tables, locale names) fails with an error code instead;
// ICU then looks for a data file of its version, which no system has.
#include <unicode/udata.h>
#include <unicode/utypes.h>

#include <cstddef>
#include <cstdint>

namespace orv::unicode {

// The header of ICU's common data: its memory header, the data's description, then a table of
// contents, here one with no entries.
struct EmptyIcuData {
  uint16_t header_size;
  uint8_t magic1;
  uint8_t magic2;
  UDataInfo info;
  char padding[8];
  uint32_t count;
  uint32_t reserved;
  const void* entries[2];
};
static_assert(offsetof(EmptyIcuData, count) == 32, "ICU reads the table of contents at 32");

}  // namespace orv::unicode

// ICU finds its data under this name, which carries the ICU release (icudt72_dat).
extern "C" U_EXPORT const orv::unicode::EmptyIcuData U_ICUDATA_ENTRY_POINT = {
    .header_size = 32,
    .magic1 = 0xda,
    .magic2 = 0x27,
    .info =
        {
            .size = sizeof(UDataInfo),
            .reservedWord = 0,
            .isBigEndian = U_IS_BIG_ENDIAN,
            .charsetFamily = U_CHARSET_FAMILY,
            .sizeofUChar = U_SIZEOF_UCHAR,
            .reservedByte = 0,
            // "ToCP": a table of pointers, as ICU's stub data library has.
            .dataFormat = {0x54, 0x6f, 0x43, 0x50},
            .formatVersion = {1, 0, 0, 0},
            .dataVersion = {0, 0, 0, 0},
        },
    .padding = {},
    .count = 0,
    .reserved = 0,
    .entries = {},
};
