// HeifLibrary.h: libheif, loaded the first time a HEIF or AVIF file is met. Linked to the programs,
// it cost every start about 8 ms (its HEVC decoder sets up its tables when loaded), which is most of
// the start of monoka-cli and a tenth of a 12-megapixel convert that never meets a HEIF file.
#pragma once

#include <libheif/heif.h>

namespace monoka {

// The functions of libheif this layer calls, under their own names.
#define MONOKA_HEIF_FUNCTIONS(X)                  \
    X(heif_check_filetype)                        \
    X(heif_context_alloc)                         \
    X(heif_context_free)                          \
    X(heif_context_get_primary_image_handle)      \
    X(heif_context_read_from_memory_without_copy) \
    X(heif_context_set_max_decoding_threads)      \
    X(heif_context_set_maximum_image_size_limit)  \
    X(heif_decode_image)                          \
    X(heif_decoder_descriptor_get_name)           \
    X(heif_decoding_options_alloc)                \
    X(heif_decoding_options_free)                 \
    X(heif_get_decoder_descriptors)               \
    X(heif_image_get_bits_per_pixel_range)        \
    X(heif_image_get_height)                      \
    X(heif_image_get_plane_readonly)              \
    X(heif_image_get_width)                       \
    X(heif_image_handle_get_color_profile_type)   \
    X(heif_image_handle_get_height)               \
    X(heif_image_handle_get_list_of_metadata_block_IDs) \
    X(heif_image_handle_get_luma_bits_per_pixel)  \
    X(heif_image_handle_get_metadata)             \
    X(heif_image_handle_get_metadata_content_type) \
    X(heif_image_handle_get_metadata_size)        \
    X(heif_image_handle_get_number_of_metadata_blocks) \
    X(heif_image_handle_get_raw_color_profile)    \
    X(heif_image_handle_get_raw_color_profile_size) \
    X(heif_image_handle_get_width)                \
    X(heif_image_handle_release)                  \
    X(heif_image_release)                         \
    X(heif_register_decoder)

struct THeifLibrary {
#define MONOKA_HEIF_MEMBER(Name) decltype(&::Name) Name = nullptr;
    MONOKA_HEIF_FUNCTIONS(MONOKA_HEIF_MEMBER)
#undef MONOKA_HEIF_MEMBER
};

// The library with every function above, loaded on the first call (from any thread); null when
// it or one of them cannot be found, which makes every HEIF file unsupported.
const THeifLibrary* HeifLibrary();

}  // namespace monoka
