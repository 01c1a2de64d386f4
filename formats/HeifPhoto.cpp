// HeifPhoto.cpp: HEIC and AVIF photos through libheif: the primary image only (no burst frames,
// depth or auxiliary images), decoded with its rotation and mirroring applied, 10 and 12 bits
// rounded to 8 (as their 16-bit PNG would be read); its Exif item, XMP item and colour profile as they are stored. libheif reports
// failures as error values; none of their texts is shown.
#include "formats/PhotoFiles.h"

#include "platform/Exceptions.h"
#include "platform/Limits.h"

#include <libheif/heif.h>

#include <cstring>
#include <memory>

namespace monoka {

namespace {

[[noreturn]] void Invalid() { throw EInvalidGraphic(PhotoMessages::InvalidHeif); }

void Check(const heif_error& Error)
{
    if (Error.code == heif_error_Ok) return;
    if (Error.code == heif_error_Unsupported_feature || Error.code == heif_error_Unsupported_filetype ||
        Error.code == heif_error_Plugin_loading_error) {
        throw EInvalidGraphic(FormatMessage(PhotoMessages::Unsupported, {"HEIF"}));
    }
    Invalid();
}

struct TContextFree {
    void operator()(heif_context* C) const { heif_context_free(C); }
};
struct THandleFree {
    void operator()(heif_image_handle* H) const { heif_image_handle_release(H); }
};
struct TImageFree {
    void operator()(heif_image* I) const { heif_image_release(I); }
};
struct TOptionsFree {
    void operator()(heif_decoding_options* O) const { heif_decoding_options_free(O); }
};

// The bytes of every metadata item of Type (and, when given, of that content type); the first one.
TPhotoBytes FirstMetadata(heif_image_handle* Handle, const char* Type, const char* ContentType)
{
    const int Count = heif_image_handle_get_number_of_metadata_blocks(Handle, Type);
    if (Count <= 0) return {};
    std::vector<heif_item_id> Ids(static_cast<std::size_t>(Count));
    heif_image_handle_get_list_of_metadata_block_IDs(Handle, Type, Ids.data(), Count);
    for (const heif_item_id Id : Ids) {
        if (ContentType) {
            const char* Content = heif_image_handle_get_metadata_content_type(Handle, Id);
            if (!Content || std::strcmp(Content, ContentType) != 0) continue;
        }
        const std::size_t Size = heif_image_handle_get_metadata_size(Handle, Id);
        if (Size == 0 || Size > std::size_t(MaxKeptMetadataBytes)) continue;
        TPhotoBytes Bytes(Size);
        if (heif_image_handle_get_metadata(Handle, Id, Bytes.data()).code != heif_error_Ok) continue;
        return Bytes;
    }
    return {};
}

// The Exif item: a 4-byte big-endian offset from its end to the TIFF header, then the block
// (often behind "Exif\0\0"). The header found where the offset says, or else by its "II*\0" or
// "MM\0*" among the first bytes.
TPhotoBytes TiffOfExifItem(const TPhotoBytes& Item)
{
    if (Item.size() < 12) return {};
    const std::uint64_t Offset = std::uint64_t(Item[0]) << 24 | std::uint64_t(Item[1]) << 16 | std::uint64_t(Item[2]) << 8 | Item[3];
    const auto IsHeader = [&Item](std::uint64_t At) {
        return At + 8 <= Item.size() && ((Item[At] == 'I' && Item[At + 1] == 'I' && Item[At + 2] == 42 && Item[At + 3] == 0) ||
                                         (Item[At] == 'M' && Item[At + 1] == 'M' && Item[At + 2] == 0 && Item[At + 3] == 42));
    };
    std::uint64_t At = 4 + Offset;
    if (!IsHeader(At)) {
        At = 0;
        for (std::uint64_t I = 4; I < 16 && !At; ++I) {
            if (IsHeader(I)) At = I;
        }
        if (!At) return {};
    }
    return TPhotoBytes(Item.begin() + std::ptrdiff_t(At), Item.end());
}

}  // namespace

void ReadHeifPhoto(const TPhotoBytes& File, TBitmap& Into, TPhotoMetadata& Metadata)
{
    std::unique_ptr<heif_context, TContextFree> Context(heif_context_alloc());
    if (!Context) Invalid();
    // No side beyond what a JPEG can hold; the pixel count is checked below, before the decode.
    heif_context_set_maximum_image_size_limit(Context.get(), MaxJpegFrameSide);
    Check(heif_context_read_from_memory_without_copy(Context.get(), File.data(), File.size(), nullptr));
    heif_image_handle* RawHandle = nullptr;
    Check(heif_context_get_primary_image_handle(Context.get(), &RawHandle));
    std::unique_ptr<heif_image_handle, THandleFree> Handle(RawHandle);

    // The size after the transformations; a rotation swaps the sides but keeps the count.
    const int Width = heif_image_handle_get_width(Handle.get()), Height = heif_image_handle_get_height(Handle.get());
    if (Width <= 0 || Height <= 0) Invalid();
    if (std::int64_t(Width) * Height > MaxBitmapPixels) {
        throw EOutOfResources(FormatMessage(PlatformMessages::PictureTooLarge, {std::to_string(Width), std::to_string(Height)}));
    }
    const bool Deep = heif_image_handle_get_luma_bits_per_pixel(Handle.get()) > 8;
    std::unique_ptr<heif_decoding_options, TOptionsFree> Options(heif_decoding_options_alloc());
    if (!Options) Invalid();
    Options->ignore_transformations = 0;
    heif_image* RawImage = nullptr;
    Check(heif_decode_image(Handle.get(), &RawImage, heif_colorspace_RGB,
                            Deep ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB, Options.get()));
    std::unique_ptr<heif_image, TImageFree> Image(RawImage);
    if (heif_image_get_width(Image.get(), heif_channel_interleaved) != Width ||
        heif_image_get_height(Image.get(), heif_channel_interleaved) != Height) {
        Invalid();
    }
    int Stride = 0;
    const std::uint8_t* Plane = heif_image_get_plane_readonly(Image.get(), heif_channel_interleaved, &Stride);
    const int Bits = heif_image_get_bits_per_pixel_range(Image.get(), heif_channel_interleaved);
    if (!Plane || Stride <= 0 || (Deep && (Bits <= 8 || Bits > 16))) Invalid();

    TBitmap Result;
    Result.SetSize(Width, Height);
    const std::uint32_t Max = Deep ? (1u << Bits) - 1 : 255;
    for (int Y = 0; Y < Height; ++Y) {
        const std::uint8_t* In = Plane + std::ptrdiff_t(Stride) * Y;
        std::uint8_t* Out = Result.ScanLine(Y);
        for (int X = 0; X < Width; ++X, Out += 3) {
            if (Deep) {
                // The sample placed in 16 bits (shifted up, as a 16-bit PNG of the picture holds it),
                // then the nearest of 0 .. 255 to V16 × 255 / 65535, as a 16-bit PNG is read: the
                // same pixels as the picture decoded to PNG first.
                const auto Sample = [&](int C) {
                    const std::uint32_t V = std::min<std::uint32_t>(In[6 * X + 2 * C] | std::uint32_t(In[6 * X + 2 * C + 1]) << 8, Max);
                    return static_cast<std::uint8_t>(((V << (16 - Bits)) * 255 + 32767) / 65535);
                };
                Out[0] = Sample(2);
                Out[1] = Sample(1);
                Out[2] = Sample(0);
            } else {
                Out[0] = In[3 * X + 2];
                Out[1] = In[3 * X + 1];
                Out[2] = In[3 * X];
            }
        }
    }

    TPhotoMetadata Read;
    Read.Exif = TiffOfExifItem(FirstMetadata(Handle.get(), "Exif", nullptr));
    Read.Xmp = FirstMetadata(Handle.get(), "mime", "application/rdf+xml");
    const heif_color_profile_type Profile = heif_image_handle_get_color_profile_type(Handle.get());
    if (Profile == heif_color_profile_type_prof || Profile == heif_color_profile_type_rICC) {
        const std::size_t Size = heif_image_handle_get_raw_color_profile_size(Handle.get());
        if (Size > 0 && Size <= std::size_t(MaxKeptMetadataBytes)) {
            Read.Icc.resize(Size);
            if (heif_image_handle_get_raw_color_profile(Handle.get(), Read.Icc.data()).code != heif_error_Ok) Read.Icc.clear();
        }
    }
    Read.Upright = true;
    Metadata = std::move(Read);
    Into.SetHandle(Result.ReleaseHandle());
}

}  // namespace monoka
