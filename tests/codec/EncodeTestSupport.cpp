// EncodeTestSupport.cpp: helpers of the encoder's tests. libjpeg reports failures by calling
// error_exit, which must not unwind C++ frames: each libjpeg session runs in a function holding
// only plain data and jumps back to it with longjmp; results go to objects of the caller.
#include "EncodeTestSupport.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <sstream>

namespace monoka::test {

void GiveBitmap(TTessel& T, const TBitmap& Bitmap)
{
    T.FData.reset();
    T.FBitmap = std::make_unique<TBitmap>();
    T.FBitmap->SetSize(const_cast<TBitmap&>(Bitmap).GetWidth(), const_cast<TBitmap&>(Bitmap).GetHeight());
    for (int Y = 0; Y < T.FBitmap->GetHeight(); ++Y)
        std::memcpy(T.FBitmap->ScanLine(Y), Bitmap.ConstScanLine(Y), Bitmap.RowBytes());
    T.FWidth = T.FBitmap->GetWidth();
    T.FHeight = T.FBitmap->GetHeight();
}

void FillSolid(TBitmap& Bitmap, int Width, int Height, std::uint8_t Blue, std::uint8_t Green, std::uint8_t Red)
{
    Bitmap.SetSize(Width, Height);
    for (int Y = 0; Y < Height; ++Y) {
        std::uint8_t* Row = Bitmap.ScanLine(Y);
        for (int X = 0; X < Width; ++X) {
            Row[3 * X] = Blue;
            Row[3 * X + 1] = Green;
            Row[3 * X + 2] = Red;
        }
    }
}

void FillColourSlice(TBitmap& Bitmap, int Red)
{
    Bitmap.SetSize(256, 256);
    for (int G = 0; G < 256; ++G)
        for (int B = 0; B < 256; ++B) {
            std::uint8_t* Pixel = Bitmap.ScanLine(G) + 3 * B;
            Pixel[0] = std::uint8_t(B);
            Pixel[1] = std::uint8_t(G);
            Pixel[2] = std::uint8_t(Red);
        }
}

void BitmapFromBgr(TBitmap& Bitmap, int Width, int Height, const TBytes& Bgr)
{
    Bitmap.SetSize(Width, Height);
    for (int Y = 0; Y < Height; ++Y) std::memcpy(Bitmap.ScanLine(Y), Bgr.data() + std::size_t(Y) * Width * 3, std::size_t(Width) * 3);
}

TBytes BgrOf(const TBitmap& Bitmap)
{
    TBytes Bgr;
    auto& B = const_cast<TBitmap&>(Bitmap);
    for (int Y = 0; Y < B.GetHeight(); ++Y) {
        const std::uint8_t* Row = Bitmap.ConstScanLine(Y);
        Bgr.insert(Bgr.end(), Row, Row + Bitmap.RowBytes());
    }
    return Bgr;
}

TBytes EncodeToBytes(TTessel& T, const TEncodeOptions& Options)
{
    T.Encode(Options);
    if (!T.FData) return {};
    return T.FData->Bytes();
}

TBytes ScanBytes(const TBytes& File)
{
    for (std::size_t I = 2; I + 3 < File.size();) {
        if (File[I] != 0xFF) return {};
        const std::size_t Length = std::size_t(File[I + 2]) << 8 | File[I + 3];
        if (File[I + 1] == 0xDA) {
            const std::size_t Start = I + 2 + Length;
            if (File.size() < Start + 2) return {};
            return TBytes(File.begin() + std::ptrdiff_t(Start), File.end() - 2);
        }
        I += 2 + Length;
    }
    return {};
}

TBytes HexBytes(const std::string& Text)
{
    TBytes Bytes;
    std::istringstream In(Text);
    std::string Pair;
    while (In >> Pair) Bytes.push_back(std::uint8_t(std::stoul(Pair, nullptr, 16)));
    return Bytes;
}

std::string HexText(const TBytes& Bytes)
{
    std::string Text;
    char Buffer[4];
    for (std::size_t I = 0; I < Bytes.size(); ++I) {
        std::snprintf(Buffer, sizeof Buffer, I ? " %02X" : "%02X", Bytes[I]);
        Text += Buffer;
    }
    return Text;
}

namespace {

struct TErrorManager {
    jpeg_error_mgr Pub;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
    int Warnings;
    char FirstWarning[JMSG_LENGTH_MAX];
};

extern "C" void OracleErrorExit(j_common_ptr Info)
{
    auto* Err = reinterpret_cast<TErrorManager*>(Info->err);
    (*Info->err->format_message)(Info, Err->Message);
    std::longjmp(Err->Jump, 1);
}

// Level -1 is a warning (corrupt data, premature end, extraneous bytes); higher levels are traces.
extern "C" void OracleEmitMessage(j_common_ptr Info, int Level)
{
    auto* Err = reinterpret_cast<TErrorManager*>(Info->err);
    if (Level >= 0) return;
    if (Err->Warnings++ == 0) (*Info->err->format_message)(Info, Err->FirstWarning);
}

void SetUpErrors(TErrorManager& Err)
{
    Err.Pub.error_exit = OracleErrorExit;
    Err.Pub.emit_message = OracleEmitMessage;
    Err.Warnings = 0;
    Err.Message[0] = 0;
    Err.FirstWarning[0] = 0;
}

struct THeader {
    int Width, Height, Components;
};

bool DecodeSession(const std::uint8_t* Data, unsigned long Size, TBytes* Pixels, THeader* Header, TErrorManager* Err)
{
    jpeg_decompress_struct Cinfo;
    Cinfo.err = jpeg_std_error(&Err->Pub);
    SetUpErrors(*Err);
    if (setjmp(Err->Jump)) {
        jpeg_destroy_decompress(&Cinfo);
        return false;
    }
    jpeg_create_decompress(&Cinfo);
    jpeg_mem_src(&Cinfo, Data, Size);
    jpeg_read_header(&Cinfo, TRUE);
    Cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&Cinfo);
    Header->Width = int(Cinfo.output_width);
    Header->Height = int(Cinfo.output_height);
    Header->Components = Cinfo.num_components;
    Pixels->assign(std::size_t(Cinfo.output_width) * Cinfo.output_height * 3, 0);
    while (Cinfo.output_scanline < Cinfo.output_height) {
        JSAMPROW Row = Pixels->data() + std::size_t(Cinfo.output_width) * 3 * Cinfo.output_scanline;
        jpeg_read_scanlines(&Cinfo, &Row, 1);
    }
    jpeg_finish_decompress(&Cinfo);
    jpeg_destroy_decompress(&Cinfo);
    return true;
}

bool EncodeSession(const std::uint8_t* Pixels, int Width, int Height, int Quality, bool Grey, unsigned char** Out,
                   unsigned long* OutSize, TErrorManager* Err)
{
    jpeg_compress_struct Cinfo;
    Cinfo.err = jpeg_std_error(&Err->Pub);
    SetUpErrors(*Err);
    if (setjmp(Err->Jump)) {
        jpeg_destroy_compress(&Cinfo);
        return false;
    }
    jpeg_create_compress(&Cinfo);
    jpeg_mem_dest(&Cinfo, Out, OutSize);
    Cinfo.image_width = JDIMENSION(Width);
    Cinfo.image_height = JDIMENSION(Height);
    Cinfo.input_components = 3;
    Cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&Cinfo);
    if (Grey) jpeg_set_colorspace(&Cinfo, JCS_GRAYSCALE);
    // The defaults are 4:2:0; said again so that the comparison does not hang on them.
    Cinfo.comp_info[0].h_samp_factor = 2;
    Cinfo.comp_info[0].v_samp_factor = 2;
    Cinfo.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&Cinfo, Quality, TRUE);
    jpeg_start_compress(&Cinfo, TRUE);
    while (Cinfo.next_scanline < Cinfo.image_height) {
        JSAMPROW Row = const_cast<std::uint8_t*>(Pixels) + std::size_t(Width) * 3 * Cinfo.next_scanline;
        jpeg_write_scanlines(&Cinfo, &Row, 1);
    }
    jpeg_finish_compress(&Cinfo);
    jpeg_destroy_compress(&Cinfo);
    return true;
}

bool CoefficientSession(const std::uint8_t* Data, unsigned long Size, TLibjpegCoefficients* Result, TErrorManager* Err)
{
    jpeg_decompress_struct Cinfo;
    Cinfo.err = jpeg_std_error(&Err->Pub);
    SetUpErrors(*Err);
    if (setjmp(Err->Jump)) {
        jpeg_destroy_decompress(&Cinfo);
        return false;
    }
    jpeg_create_decompress(&Cinfo);
    jpeg_mem_src(&Cinfo, Data, Size);
    jpeg_read_header(&Cinfo, TRUE);
    jvirt_barray_ptr* Arrays = jpeg_read_coefficients(&Cinfo);
    Result->Components.resize(std::size_t(Cinfo.num_components));
    for (int C = 0; C < Cinfo.num_components; ++C) {
        const jpeg_component_info& Info = Cinfo.comp_info[C];
        auto& Out = Result->Components[std::size_t(C)];
        Out.BlocksWide = int(Info.width_in_blocks);
        Out.BlocksHigh = int(Info.height_in_blocks);
        // The arrays are allocated rounded up to the sampling factors, which is the MCU grid.
        Out.ArrayWide = (Out.BlocksWide + Info.h_samp_factor - 1) / Info.h_samp_factor * Info.h_samp_factor;
        Out.ArrayHigh = (Out.BlocksHigh + Info.v_samp_factor - 1) / Info.v_samp_factor * Info.v_samp_factor;
        if (Cinfo.comps_in_scan == 1) {
            Out.ArrayWide = Out.BlocksWide;
            Out.ArrayHigh = Out.BlocksHigh;
        }
        Out.Values.assign(std::size_t(Out.ArrayWide) * Out.ArrayHigh * 64, 0);
        for (int Row = 0; Row < Out.ArrayHigh; ++Row) {
            JBLOCKARRAY Rows = (*Cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&Cinfo), Arrays[C],
                                                               JDIMENSION(Row), 1, FALSE);
            for (int Column = 0; Column < Out.ArrayWide; ++Column)
                for (int K = 0; K < 64; ++K)
                    Out.Values[(std::size_t(Row) * Out.ArrayWide + Column) * 64 + K] = Rows[0][Column][K];
        }
    }
    jpeg_finish_decompress(&Cinfo);
    jpeg_destroy_decompress(&Cinfo);
    return true;
}

}  // namespace

bool LibjpegDecode(const TBytes& File, TLibjpegPicture& Picture, std::string& Error)
{
    TErrorManager Err;
    THeader Header{};
    const bool Ok = DecodeSession(File.data(), static_cast<unsigned long>(File.size()), &Picture.Bgr, &Header, &Err);
    Picture.Width = Header.Width;
    Picture.Height = Header.Height;
    Picture.Components = Header.Components;
    Picture.Warnings = Err.Warnings;
    Picture.FirstWarning = Err.FirstWarning;
    if (!Ok) Error = Err.Message;
    return Ok;
}

TBytes LibjpegEncode(const TBytes& Bgr, int Width, int Height, int Quality, bool Grey)
{
    TErrorManager Err;
    unsigned char* Out = nullptr;
    unsigned long OutSize = 0;
    const bool Ok = EncodeSession(Bgr.data(), Width, Height, Quality, Grey, &Out, &OutSize, &Err);
    TBytes Bytes;
    if (Ok) Bytes.assign(Out, Out + OutSize);
    std::free(Out);
    if (!Ok) throw std::runtime_error(std::string("libjpeg encode: ") + Err.Message);
    return Bytes;
}

bool LibjpegReadCoefficients(const TBytes& File, TLibjpegCoefficients& Coefficients, std::string& Error)
{
    TErrorManager Err;
    const bool Ok = CoefficientSession(File.data(), static_cast<unsigned long>(File.size()), &Coefficients, &Err);
    Coefficients.Warnings = Err.Warnings;
    Coefficients.FirstWarning = Err.FirstWarning;
    if (!Ok) Error = Err.Message;
    return Ok;
}

double Psnr(const TBytes& A, const TBytes& B)
{
    if (A.size() != B.size() || A.empty()) return 0;
    double Sum = 0;
    for (std::size_t I = 0; I < A.size(); ++I) {
        const double D = double(A[I]) - double(B[I]);
        Sum += D * D;
    }
    if (Sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(A.size()) / Sum);
}

}  // namespace monoka::test
