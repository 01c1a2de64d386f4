// HeifPhoto.cpp: HEIC and AVIF photos through libheif: the primary image only (no burst frames,
// depth or auxiliary images), decoded with its rotation and mirroring applied, 10 and 12 bits
// rounded to 8 (as their 16-bit PNG would be read); its Exif item, XMP item and colour profile as they are stored. libheif reports
// failures as error values; none of their texts is shown.
#include "formats/PhotoFiles.h"

#include "formats/HeifLibrary.h"

#include "platform/Exceptions.h"
#include "platform/Limits.h"

#include <libheif/heif_plugin.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace monoka {

namespace {

[[noreturn]] void Invalid() { throw EInvalidGraphic(PhotoMessages::InvalidHeif); }

// The loaded library: ReadHeifPhoto makes sure of it before anything here calls it.
const THeifLibrary& Heif() { return *HeifLibrary(); }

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
    void operator()(heif_context* C) const { Heif().heif_context_free(C); }
};
struct THandleFree {
    void operator()(heif_image_handle* H) const { Heif().heif_image_handle_release(H); }
};
struct TImageFree {
    void operator()(heif_image* I) const { Heif().heif_image_release(I); }
};
struct TOptionsFree {
    void operator()(heif_decoding_options* O) const { Heif().heif_decoding_options_free(O); }
};

// The bytes of every metadata item of Type (and, when given, of that content type); the first one.
TPhotoBytes FirstMetadata(heif_image_handle* Handle, const char* Type, const char* ContentType)
{
    const int Count = Heif().heif_image_handle_get_number_of_metadata_blocks(Handle, Type);
    if (Count <= 0) return {};
    std::vector<heif_item_id> Ids(static_cast<std::size_t>(Count));
    Heif().heif_image_handle_get_list_of_metadata_block_IDs(Handle, Type, Ids.data(), Count);
    for (const heif_item_id Id : Ids) {
        if (ContentType) {
            const char* Content = Heif().heif_image_handle_get_metadata_content_type(Handle, Id);
            if (!Content || std::strcmp(Content, ContentType) != 0) continue;
        }
        const std::size_t Size = Heif().heif_image_handle_get_metadata_size(Handle, Id);
        if (Size == 0 || Size > std::size_t(MaxKeptMetadataBytes)) continue;
        TPhotoBytes Bytes(Size);
        if (Heif().heif_image_handle_get_metadata(Handle, Id, Bytes.data()).code != heif_error_Ok) continue;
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


// ---- The HEVC decoder held to the picture limit ----
// libde265 sets up its pictures by the sequence parameter sets (SPS) in the stream libheif gives
// it, whatever the file's declared size: a damaged file whose data point elsewhere can make it
// allocate gigabytes. Each context gets the decoder wrapped: the stream's SPS are read first, and
// one declaring more than the limit is refused before the decoder sees it. The limit is this
// thread's read's; libheif decodes a grid's tiles on threads of its own, where it is MaxBitmapPixels
// (a read with a lower limit decodes on its own thread).

thread_local std::int64_t CodedPixelLimit = MaxBitmapPixels;

// Bits of a NAL unit's payload, emulation-prevention bytes (00 00 03) removed.
class TBitReader {
public:
    TBitReader(const std::uint8_t* Data, std::size_t Size)
    {
        for (std::size_t I = 0; I < Size; ++I) {
            if (I >= 2 && Data[I] == 3 && Data[I - 1] == 0 && Data[I - 2] == 0 && FZeros >= 2) {
                FZeros = 0;
                continue;
            }
            FZeros = Data[I] == 0 ? FZeros + 1 : 0;
            FBytes.push_back(Data[I]);
        }
    }
    bool Ok() const { return FOk; }
    std::uint32_t Bits(int Count)
    {
        std::uint32_t V = 0;
        for (int I = 0; I < Count; ++I) {
            if (FAt >= FBytes.size() * 8) {
                FOk = false;
                return 0;
            }
            V = V << 1 | ((FBytes[FAt / 8] >> (7 - FAt % 8)) & 1);
            ++FAt;
        }
        return V;
    }
    // Exp-Golomb ue(v); more than 31 leading zeros is no value of ours.
    std::uint64_t Golomb()
    {
        int Zeros = 0;
        while (FOk && Bits(1) == 0) {
            if (++Zeros > 31) {
                FOk = false;
                return 0;
            }
        }
        return (std::uint64_t(1) << Zeros) - 1 + Bits(Zeros);
    }

private:
    std::vector<std::uint8_t> FBytes;
    std::size_t FAt = 0;
    int FZeros = 0;
    bool FOk = true;
};

// The pixels an SPS (H.265 7.3.2.2, the NAL unit after its 2-byte header) declares, or 0 when it is
// cut short (the decoder refuses it itself); past any limit when a side passes a JPEG's (a coded
// size is rounded up to whole coding blocks of at most 64).
std::uint64_t SpsPixels(const std::uint8_t* Data, std::size_t Size)
{
    TBitReader R(Data, Size);
    R.Bits(4);  // sps_video_parameter_set_id
    const std::uint32_t SubLayers = R.Bits(3);
    R.Bits(1);
    R.Bits(96);  // general profile and level
    std::uint32_t ProfilePresent = 0, LevelPresent = 0;
    for (std::uint32_t I = 0; I < SubLayers; ++I) {
        ProfilePresent |= R.Bits(1) << I;
        LevelPresent |= R.Bits(1) << I;
    }
    if (SubLayers > 0) R.Bits(2 * (8 - int(SubLayers)));
    for (std::uint32_t I = 0; I < SubLayers; ++I) {
        if (ProfilePresent >> I & 1) {
            R.Bits(32);
            R.Bits(32);
            R.Bits(24);
        }
        if (LevelPresent >> I & 1) R.Bits(8);
    }
    R.Golomb();  // sps_seq_parameter_set_id
    if (R.Golomb() == 3) R.Bits(1);  // chroma_format_idc, separate_colour_plane_flag
    const std::uint64_t Width = R.Golomb(), Height = R.Golomb();
    if (!R.Ok()) return 0;
    if (Width > std::uint64_t(MaxJpegFrameSide) + 64 || Height > std::uint64_t(MaxJpegFrameSide) + 64) return UINT64_MAX;
    return Width * Height;
}

const heif_decoder_plugin* InnerHevcDecoder()
{
    static const heif_decoder_plugin* Inner = [] {
        const heif_decoder_descriptor* Found[1] = {};
        if (Heif().heif_get_decoder_descriptors(heif_compression_HEVC, Found, 1) != 1 || !Found[0]) return static_cast<const heif_decoder_plugin*>(nullptr);
        // This libheif's descriptors are its plugins; taken only when the two agree.
        const auto* Plugin = reinterpret_cast<const heif_decoder_plugin*>(Found[0]);
        const char* Name = Heif().heif_decoder_descriptor_get_name(Found[0]);
        const bool Agree = Plugin->plugin_api_version >= 1 && Plugin->get_plugin_name && Name &&
                           std::strcmp(Plugin->get_plugin_name(), Name) == 0 && Plugin->push_data && Plugin->new_decoder;
        return Agree ? Plugin : nullptr;
    }();
    return Inner;
}

const heif_error TooLargeStream{heif_error_Decoder_plugin_error, heif_suberror_Security_limit_exceeded, "SPS"};

extern "C" int GuardSupports(enum heif_compression_format Format)
{
    const heif_decoder_plugin* Inner = InnerHevcDecoder();
    return Format == heif_compression_HEVC && Inner ? Inner->does_support_format(Format) + 1 : 0;
}

// The stream libheif pushes: NAL units each after a 4-byte big-endian length, the item's
// configuration (hvcC) first. Its first SPS is held to the limit, and every later one (damaged data
// read as NAL units) to the first one's size.
extern "C" heif_error GuardPush(void* Decoder, const void* Data, size_t Size)
{
    const auto* B = static_cast<const std::uint8_t*>(Data);
    std::uint64_t Allowed = std::uint64_t(CodedPixelLimit);
    for (std::size_t At = 0; At + 4 <= Size;) {
        const std::size_t Length = std::size_t(B[At]) << 24 | std::size_t(B[At + 1]) << 16 | std::size_t(B[At + 2]) << 8 | B[At + 3];
        At += 4;
        if (Length > Size - At) break;
        if (Length > 2 && ((B[At] >> 1) & 0x3F) == 33) {
            const std::uint64_t Pixels = SpsPixels(B + At + 2, Length - 2);
            if (Pixels > Allowed) return TooLargeStream;
            if (Pixels > 0) Allowed = Pixels;
        }
        At += Length;
    }
    return InnerHevcDecoder()->push_data(Decoder, Data, Size);
}

const heif_decoder_plugin* GuardedHevcDecoder()
{
    static const heif_decoder_plugin* Guard = []() -> const heif_decoder_plugin* {
        const heif_decoder_plugin* Inner = InnerHevcDecoder();
        if (!Inner) return nullptr;
        static heif_decoder_plugin Plugin = *Inner;
        Plugin.init_plugin = nullptr;  // the inner one is set up by libheif already
        Plugin.deinit_plugin = nullptr;
        Plugin.does_support_format = GuardSupports;
        Plugin.push_data = GuardPush;
        return &Plugin;
    }();
    return Guard;
}

}  // namespace

void ReadHeifPhoto(const TPhotoBytes& File, TBitmap& Into, TPhotoMetadata& Metadata, std::int64_t MaxPixels)
{
    if (!HeifLibrary()) throw EInvalidGraphic(FormatMessage(PhotoMessages::Unsupported, {"HEIF"}));
    std::unique_ptr<heif_context, TContextFree> Context(Heif().heif_context_alloc());
    if (!Context) Invalid();
    if (const heif_decoder_plugin* Guard = GuardedHevcDecoder()) Heif().heif_register_decoder(Context.get(), Guard);
    CodedPixelLimit = MaxPixels;
    if (MaxPixels < MaxBitmapPixels) Heif().heif_context_set_max_decoding_threads(Context.get(), 0);
    // libheif's own limit is a side, which it also holds a grid's declared output size to (that size
    // is allocated whatever the item's own size says): the side of the square of MaxPixels, so that
    // no picture it sets up has more pixels than we take. The pixel count of the picture is checked
    // below, before the decode.
    int Side = 1;
    while (std::int64_t(Side + 1) * (Side + 1) <= MaxPixels && Side < MaxJpegFrameSide) ++Side;
    Heif().heif_context_set_maximum_image_size_limit(Context.get(), Side);
    Check(Heif().heif_context_read_from_memory_without_copy(Context.get(), File.data(), File.size(), nullptr));
    heif_image_handle* RawHandle = nullptr;
    Check(Heif().heif_context_get_primary_image_handle(Context.get(), &RawHandle));
    std::unique_ptr<heif_image_handle, THandleFree> Handle(RawHandle);

    // The size after the transformations; a rotation swaps the sides but keeps the count.
    const int Width = Heif().heif_image_handle_get_width(Handle.get()), Height = Heif().heif_image_handle_get_height(Handle.get());
    if (Width <= 0 || Height <= 0) Invalid();
    if (std::int64_t(Width) * Height > MaxPixels) {
        throw EOutOfResources(FormatMessage(PlatformMessages::PictureTooLarge, {std::to_string(Width), std::to_string(Height)}));
    }
    const bool Deep = Heif().heif_image_handle_get_luma_bits_per_pixel(Handle.get()) > 8;
    std::unique_ptr<heif_decoding_options, TOptionsFree> Options(Heif().heif_decoding_options_alloc());
    if (!Options) Invalid();
    Options->ignore_transformations = 0;
    heif_image* RawImage = nullptr;
    Check(Heif().heif_decode_image(Handle.get(), &RawImage, heif_colorspace_RGB,
                            Deep ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB, Options.get()));
    std::unique_ptr<heif_image, TImageFree> Image(RawImage);
    if (Heif().heif_image_get_width(Image.get(), heif_channel_interleaved) != Width ||
        Heif().heif_image_get_height(Image.get(), heif_channel_interleaved) != Height) {
        Invalid();
    }
    int Stride = 0;
    const std::uint8_t* Plane = Heif().heif_image_get_plane_readonly(Image.get(), heif_channel_interleaved, &Stride);
    const int Bits = Heif().heif_image_get_bits_per_pixel_range(Image.get(), heif_channel_interleaved);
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
    const heif_color_profile_type Profile = Heif().heif_image_handle_get_color_profile_type(Handle.get());
    if (Profile == heif_color_profile_type_prof || Profile == heif_color_profile_type_rICC) {
        const std::size_t Size = Heif().heif_image_handle_get_raw_color_profile_size(Handle.get());
        if (Size > 0 && Size <= std::size_t(MaxKeptMetadataBytes)) {
            Read.Icc.resize(Size);
            if (Heif().heif_image_handle_get_raw_color_profile(Handle.get(), Read.Icc.data()).code != heif_error_Ok) Read.Icc.clear();
        }
    }
    Read.Upright = true;
    Metadata = std::move(Read);
    Into.SetHandle(Result.ReleaseHandle());
}

}  // namespace monoka
