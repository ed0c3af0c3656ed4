// libavif and libjxl, loaded when a file of theirs is first coded: with them linked,
// every start of the tool would map the AV1 and JPEG XL libraries (tens of megabytes of
// address space, more than a tight address-space limit leaves), and Debian ships them
// as shared libraries only, which a statically linked tool cannot take.
#pragma once

#include <string>

#include <avif/avif.h>
#include <jxl/decode.h>
#include <jxl/encode.h>

namespace codecs::detail {

// The one list of libavif functions in use. Each name is expanded twice: into a pointer member of
// AvifLibrary and into a Bind call in BindAvif, so adding a function here declares and loads it.
// For example, avifImageCreate gives the member `avifImageCreate` and a dlsym lookup of
// "avifImageCreate". A name must be declared by the avif header, or the member does not compile,
// and exported by the library at run time: a single absent one makes LoadAvif return null, which
// takes away the whole format.
#define KORVANE_AVIF_FUNCTIONS(X)                                                                                   \
    X(avifDecoderCreate)                                                                                           \
    X(avifDecoderDestroy)                                                                                          \
    X(avifDecoderReadMemory)                                                                                       \
    X(avifEncoderCreate)                                                                                           \
    X(avifEncoderDestroy)                                                                                          \
    X(avifEncoderWrite)                                                                                            \
    X(avifImageAllocatePlanes)                                                                                     \
    X(avifImageCreate)                                                                                             \
    X(avifImageCreateEmpty)                                                                                        \
    X(avifImageDestroy)                                                                                            \
    X(avifImageRGBToYUV)                                                                                           \
    X(avifImageYUVToRGB)                                                                                           \
    X(avifRGBImageSetDefaults)                                                                                     \
    X(avifRWDataFree)                                                                                              \
    X(avifResultToString)

// The same kind of list for libjxl, expanded into JxlLibrary and BindJxl. Decoder and encoder
// names share it, so a library lacking just one encoder function is refused for decoding as well.
#define KORVANE_JXL_FUNCTIONS(X)                                                                                    \
    X(JxlColorEncodingSetToSRGB)                                                                                   \
    X(JxlDecoderCloseInput)                                                                                        \
    X(JxlDecoderCreate)                                                                                            \
    X(JxlDecoderDestroy)                                                                                           \
    X(JxlDecoderGetBasicInfo)                                                                                      \
    X(JxlDecoderImageOutBufferSize)                                                                                \
    X(JxlDecoderProcessInput)                                                                                      \
    X(JxlDecoderSetImageOutBuffer)                                                                                 \
    X(JxlDecoderSetInput)                                                                                          \
    X(JxlDecoderSubscribeEvents)                                                                                   \
    X(JxlEncoderAddImageFrame)                                                                                     \
    X(JxlEncoderCloseInput)                                                                                        \
    X(JxlEncoderCreate)                                                                                            \
    X(JxlEncoderDestroy)                                                                                           \
    X(JxlEncoderFrameSettingsCreate)                                                                               \
    X(JxlEncoderFrameSettingsSetOption)                                                                            \
    X(JxlEncoderInitBasicInfo)                                                                                     \
    X(JxlEncoderProcessOutput)                                                                                     \
    X(JxlEncoderSetBasicInfo)                                                                                      \
    X(JxlEncoderSetColorEncoding)                                                                                  \
    X(JxlEncoderSetFrameDistance)

// decltype only reads the header's declaration and never evaluates the operand, so the function is
// not referenced and the linker needs no library for it. The `::` matters: it names the global
// function, while the member being declared has the same name inside the struct.
#define KORVANE_LIBRARY_FUNCTION(name) decltype(&::name) name = nullptr;
// Members carry the functions' own names, so a call reads as the plain one does, made through the
// table pointer. They are bound by name, so their order means nothing.
struct AvifLibrary {
    KORVANE_AVIF_FUNCTIONS(KORVANE_LIBRARY_FUNCTION)
};
struct JxlLibrary {
    // The macro brings its own semicolon after each member, hence none follows here.
    KORVANE_JXL_FUNCTIONS(KORVANE_LIBRARY_FUNCTION)
};
#undef KORVANE_LIBRARY_FUNCTION

// The library's functions, loaded once (by its soname, the ABI the headers describe);
// null with the reason ("AVIF is not available: ...") when it cannot be loaded.
const AvifLibrary* LoadAvif(std::string* reason);
// Independent of LoadAvif: each library has its own handle, table and outcome, so one may be
// absent while the other works. The table returned is a static object shared by all callers; it
// must not be deleted, and the pointer may be kept between calls.
const JxlLibrary* LoadJxl(std::string* reason);

}  // namespace codecs::detail
