// DecodeTestSupport.cpp: helpers of the decoder's tests. libjpeg reports failures by calling
// error_exit, which must not unwind C++ frames: each libjpeg session runs in a function holding only
// plain data and jumps back to it with longjmp; the callers own every C++ object.
#include "DecodeTestSupport.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>

namespace monoka::test {

namespace {

struct TErrorManager {
    jpeg_error_mgr Pub;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
};

extern "C" void DecodeTestErrorExit(j_common_ptr Info)
{
    auto* Err = reinterpret_cast<TErrorManager*>(Info->err);
    (*Info->err->format_message)(Info, Err->Message);
    std::longjmp(Err->Jump, 1);
}

extern "C" void DecodeTestOutputMessage(j_common_ptr) {}

void InitErrors(TErrorManager& Err)
{
    jpeg_std_error(&Err.Pub);
    Err.Pub.error_exit = DecodeTestErrorExit;
    Err.Pub.output_message = DecodeTestOutputMessage;
    Err.Message[0] = 0;
}

// Encodes Bgr; *Out is libjpeg's buffer (freed by the caller with free()).
bool MakeSession(const std::uint8_t* Bgr, const TJpegLayout* Layout, unsigned char** Out, unsigned long* OutSize,
                 TErrorManager* Err)
{
    jpeg_compress_struct Cinfo;
    Cinfo.err = &Err->Pub;
    if (setjmp(Err->Jump)) {
        jpeg_destroy_compress(&Cinfo);
        return false;
    }
    jpeg_create_compress(&Cinfo);
    jpeg_mem_dest(&Cinfo, Out, OutSize);
    Cinfo.image_width = JDIMENSION(Layout->Width);
    Cinfo.image_height = JDIMENSION(Layout->Height);
    Cinfo.input_components = 3;
    Cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&Cinfo);
    if (Layout->Components == 1) jpeg_set_colorspace(&Cinfo, JCS_GRAYSCALE);
    jpeg_set_quality(&Cinfo, Layout->Quality, TRUE);
    for (std::size_t T = 0; T < Layout->QuantTables.size(); ++T) {
        unsigned int Values[64];
        for (int I = 0; I < 64; ++I) Values[I] = Layout->QuantTables[T][std::size_t(I)];
        jpeg_add_quant_table(&Cinfo, int(T), Values, 100, TRUE);
    }
    Cinfo.comp_info[0].h_samp_factor = Layout->LumaH;
    Cinfo.comp_info[0].v_samp_factor = Layout->LumaV;
    for (int C = 1; C < Cinfo.num_components; ++C) {
        Cinfo.comp_info[C].h_samp_factor = 1;
        Cinfo.comp_info[C].v_samp_factor = 1;
    }
    Cinfo.restart_interval = unsigned(Layout->RestartMcus);
    Cinfo.optimize_coding = Layout->OptimiseCoding ? TRUE : FALSE;
    jpeg_scan_info Scans[3];
    if (Layout->ScanPerComponent) {
        for (int C = 0; C < Cinfo.num_components; ++C) {
            Scans[C] = jpeg_scan_info{};
            Scans[C].comps_in_scan = 1;
            Scans[C].component_index[0] = C;
            Scans[C].Ss = 0;
            Scans[C].Se = 63;
        }
        Cinfo.scan_info = Scans;
        Cinfo.num_scans = Cinfo.num_components;
    }
    jpeg_start_compress(&Cinfo, TRUE);
    if (!Layout->Comment.empty())
        jpeg_write_marker(&Cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(Layout->Comment.data()),
                          unsigned(Layout->Comment.size()));
    const std::size_t RowBytes = std::size_t(Layout->Width) * 3;
    while (Cinfo.next_scanline < Cinfo.image_height) {
        JSAMPROW Row = const_cast<std::uint8_t*>(Bgr) + RowBytes * Cinfo.next_scanline;
        jpeg_write_scanlines(&Cinfo, &Row, 1);
    }
    jpeg_finish_compress(&Cinfo);
    jpeg_destroy_compress(&Cinfo);
    return true;
}

struct THeader {
    int Width = 0;
    int Height = 0;
};

// Reads the header, allocates nothing itself: the caller's buffer must hold Width x Height x 3.
bool DecodeSession(const std::uint8_t* Data, unsigned long Size, bool Default, std::uint8_t* Pixels, std::size_t Capacity,
                   THeader* Header, TErrorManager* Err)
{
    jpeg_decompress_struct Cinfo;
    Cinfo.err = &Err->Pub;
    if (setjmp(Err->Jump)) {
        jpeg_destroy_decompress(&Cinfo);
        return false;
    }
    jpeg_create_decompress(&Cinfo);
    jpeg_mem_src(&Cinfo, Data, Size);
    jpeg_read_header(&Cinfo, TRUE);
    Header->Width = int(Cinfo.image_width);
    Header->Height = int(Cinfo.image_height);
    if (!Pixels) {
        jpeg_destroy_decompress(&Cinfo);
        return true;
    }
    Cinfo.out_color_space = JCS_EXT_BGR;
    if (!Default) {
        Cinfo.dct_method = JDCT_FLOAT;
        Cinfo.do_fancy_upsampling = FALSE;
    }
    jpeg_start_decompress(&Cinfo);
    const std::size_t RowBytes = std::size_t(Cinfo.output_width) * 3;
    if (RowBytes * Cinfo.output_height > Capacity) {
        jpeg_destroy_decompress(&Cinfo);
        return false;
    }
    while (Cinfo.output_scanline < Cinfo.output_height) {
        JSAMPROW Row = Pixels + RowBytes * Cinfo.output_scanline;
        jpeg_read_scanlines(&Cinfo, &Row, 1);
    }
    jpeg_finish_decompress(&Cinfo);
    jpeg_destroy_decompress(&Cinfo);
    return true;
}

// What the reference pixels need from jpeg_read_coefficients, as plain data.
struct TCoefficientComponent {
    int H = 0, V = 0;
    int ArrayWide = 0, ArrayHigh = 0;
    std::uint16_t Quant[64] = {};  // natural order
    std::int16_t* Values = nullptr;  // ArrayWide x ArrayHigh blocks, caller's buffer
};

bool CoefficientSession(const std::uint8_t* Data, unsigned long Size, int Pass, int* Width, int* Height,
                        int* Components, TCoefficientComponent* Out, TErrorManager* Err)
{
    jpeg_decompress_struct Cinfo;
    Cinfo.err = &Err->Pub;
    if (setjmp(Err->Jump)) {
        jpeg_destroy_decompress(&Cinfo);
        return false;
    }
    jpeg_create_decompress(&Cinfo);
    jpeg_mem_src(&Cinfo, Data, Size);
    jpeg_read_header(&Cinfo, TRUE);
    jvirt_barray_ptr* Arrays = jpeg_read_coefficients(&Cinfo);
    *Width = int(Cinfo.image_width);
    *Height = int(Cinfo.image_height);
    *Components = Cinfo.num_components;
    for (int C = 0; C < Cinfo.num_components && C < 3; ++C) {
        const jpeg_component_info& Comp = Cinfo.comp_info[C];
        TCoefficientComponent& O = Out[C];
        O.H = Comp.h_samp_factor;
        O.V = Comp.v_samp_factor;
        O.ArrayWide = int((Comp.width_in_blocks + Comp.h_samp_factor - 1) / Comp.h_samp_factor * Comp.h_samp_factor);
        O.ArrayHigh = int((Comp.height_in_blocks + Comp.v_samp_factor - 1) / Comp.v_samp_factor * Comp.v_samp_factor);
        for (int K = 0; K < 64; ++K) O.Quant[K] = Comp.quant_table->quantval[K];
        if (Pass == 0) continue;
        for (int Row = 0; Row < O.ArrayHigh; ++Row) {
            JBLOCKARRAY Blocks = (*Cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&Cinfo), Arrays[C],
                                                                  JDIMENSION(Row), 1, FALSE);
            for (int Col = 0; Col < O.ArrayWide; ++Col)
                std::memcpy(O.Values + (std::size_t(Row) * O.ArrayWide + Col) * 64, Blocks[0][Col], 64 * sizeof(JCOEF));
        }
    }
    jpeg_finish_decompress(&Cinfo);
    jpeg_destroy_decompress(&Cinfo);
    return true;
}

}  // namespace

TBytes TestPicture(int Width, int Height, unsigned Seed)
{
    TBytes Bgr(std::size_t(Width) * Height * 3);
    unsigned State = Seed * 2654435761u + 1;
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) {
            State = State * 1103515245u + 12345u;
            const int Noise = int((State >> 16) % 23) - 11;
            const bool Edge = ((X / 7) + (Y / 5)) % 3 == 0;
            std::uint8_t* P = &Bgr[(std::size_t(Y) * Width + X) * 3];
            P[0] = std::uint8_t(std::clamp(40 + 200 * X / std::max(Width, 1) + Noise, 0, 255));
            P[1] = std::uint8_t(std::clamp((Edge ? 220 : 60) + Noise, 0, 255));
            P[2] = std::uint8_t(std::clamp(230 - 180 * Y / std::max(Height, 1) + Noise, 0, 255));
        }
    return Bgr;
}

TBytes LibjpegMake(const TBytes& Bgr, const TJpegLayout& Layout)
{
    unsigned char* Out = nullptr;
    unsigned long OutSize = 0;
    TErrorManager Err;
    InitErrors(Err);
    const bool Ok = MakeSession(Bgr.data(), &Layout, &Out, &OutSize, &Err);
    TBytes File;
    if (Ok) File.assign(Out, Out + OutSize);
    std::free(Out);
    if (!Ok) throw std::runtime_error(std::string("libjpeg encode: ") + Err.Message);
    return File;
}

bool LibjpegDecodeBgr(const TBytes& File, TBytes& Bgr, int& Width, int& Height, bool Default)
{
    TErrorManager Err;
    InitErrors(Err);
    THeader Header;
    if (!DecodeSession(File.data(), static_cast<unsigned long>(File.size()), Default, nullptr, 0, &Header, &Err))
        return false;
    Bgr.assign(std::size_t(Header.Width) * Header.Height * 3, 0);
    InitErrors(Err);
    if (!DecodeSession(File.data(), static_cast<unsigned long>(File.size()), Default, Bgr.data(), Bgr.size(), &Header, &Err))
        return false;
    Width = Header.Width;
    Height = Header.Height;
    return true;
}

TOurDecode DecodeBytes(const TBytes& File, const TDecodeOptions& Options)
{
    TOurDecode Result;
    TMemoryStream Source;
    Source.WriteBuffer(File.data(), std::int64_t(File.size()));
    Source.SetPosition(0);
    TTessel T;
    T.OnProgress = [&](TGraphic*, TProgressStage Stage, int Percent, bool Redraw, const TRect& R, const std::string& Message) {
        Result.Progress.push_back(std::to_string(int(Stage)) + " " + std::to_string(Percent) + " " + std::to_string(Redraw) +
                                  " " + std::to_string(R.Left) + "," + std::to_string(R.Top) + "," + std::to_string(R.Right) +
                                  "," + std::to_string(R.Bottom) + " " + Message);
    };
    try {
        T.LoadFromStream(Source);
        T.Decode(Options);
    } catch (const Exception& E) {
        Result.Message = E.Message();
    }
    Result.Warnings = T.Warnings();
    if (T.FBitmap) {
        Result.Width = T.FBitmap->GetWidth();
        Result.Height = T.FBitmap->GetHeight();
        for (int Y = 0; Y < Result.Height; ++Y) {
            const std::uint8_t* Row = T.FBitmap->ConstScanLine(Y);
            Result.Bgr.insert(Result.Bgr.end(), Row, Row + T.FBitmap->RowBytes());
        }
    }
    return Result;
}

bool PixelsFromLibjpegCoefficients(const TBytes& File, TBytes& Bgr, std::string& Error)
{
    TErrorManager Err;
    InitErrors(Err);
    int Width = 0, Height = 0, Count = 0;
    TCoefficientComponent Components[3];
    if (!CoefficientSession(File.data(), static_cast<unsigned long>(File.size()), 0, &Width, &Height, &Count, Components,
                            &Err)) {
        Error = Err.Message;
        return false;
    }
    std::vector<std::int16_t> Values[3];
    for (int C = 0; C < std::min(Count, 3); ++C) {
        Values[C].assign(std::size_t(Components[C].ArrayWide) * Components[C].ArrayHigh * 64, 0);
        Components[C].Values = Values[C].data();
    }
    InitErrors(Err);
    if (!CoefficientSession(File.data(), static_cast<unsigned long>(File.size()), 1, &Width, &Height, &Count, Components,
                            &Err)) {
        Error = Err.Message;
        return false;
    }

    TTessel T;
    T.FWidth = Width;
    T.FHeight = Height;
    T.FComponents = {};
    for (int C = 0; C < std::min(Count, 3); ++C) {
        T.FComponents[C].HSampling = std::uint8_t(Components[C].H);
        T.FComponents[C].VSampling = std::uint8_t(Components[C].V);
    }
    TDecodeRun Run;
    T.SetUpFrame(Run);
    for (int C = 0; C < std::min(Count, 3); ++C) {
        const TCoefficientComponent& Comp = Components[C];
        for (int By = 0; By < Comp.ArrayHigh; ++By)
            for (int Bx = 0; Bx < Comp.ArrayWide; ++Bx) {
                const std::int16_t* Block = Comp.Values + (std::size_t(By) * Comp.ArrayWide + Bx) * 64;
                for (int K = 0; K < 64; ++K) T.FBlock[std::size_t(K)] = std::int16_t(Block[K] * Comp.Quant[K]);
                T.InverseDCT();
                const int Mcu = (By / Comp.V) * Run.McusPerRow + Bx / Comp.H;
                Run.BlocksLeft = Comp.H * Comp.V - ((By % Comp.V) * Comp.H + Bx % Comp.H);
                T.PlaceBlock(Run, Mcu, std::uint8_t(C));
            }
    }
    TBitmap Bitmap;
    T.YccToBitmap(Run.Planes, Bitmap, Run.PlaneWidth);
    Bgr.clear();
    for (int Y = 0; Y < Bitmap.GetHeight(); ++Y) {
        const std::uint8_t* Row = Bitmap.ConstScanLine(Y);
        Bgr.insert(Bgr.end(), Row, Row + Bitmap.RowBytes());
    }
    return true;
}

TDifference Compare(const TBytes& A, const TBytes& B)
{
    TDifference D;
    if (A.size() != B.size() || A.empty()) {
        D.Max = 256;
        D.Mean = 256;
        D.Psnr = 0;
        return D;
    }
    double Sum = 0, Squares = 0;
    for (std::size_t I = 0; I < A.size(); ++I) {
        const int Diff = std::abs(int(A[I]) - int(B[I]));
        D.Max = std::max(D.Max, Diff);
        Sum += Diff;
        Squares += double(Diff) * Diff;
    }
    D.Mean = Sum / double(A.size());
    D.Psnr = Squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(A.size()) / Squares);
    return D;
}

std::vector<TSegment> Segments(const TBytes& File)
{
    std::vector<TSegment> List;
    for (std::size_t I = 2; I + 3 < File.size();) {
        if (File[I] != 0xFF) break;
        const std::size_t Length = std::size_t(File[I + 2]) << 8 | File[I + 3];
        List.push_back({I, File[I + 1], Length + 2});
        if (File[I + 1] == 0xDA) break;
        I += 2 + Length;
    }
    return List;
}

TBytes WithoutSegments(const TBytes& File, std::uint8_t Marker)
{
    TBytes Out = File;
    const auto List = Segments(File);
    for (auto It = List.rbegin(); It != List.rend(); ++It)
        if (It->Marker == Marker)
            Out.erase(Out.begin() + std::ptrdiff_t(It->Offset), Out.begin() + std::ptrdiff_t(It->Offset + It->Size));
    return Out;
}

std::size_t ScanStart(const TBytes& File)
{
    for (const TSegment& S : Segments(File))
        if (S.Marker == 0xDA) return S.Offset + S.Size;
    return File.size();
}

std::vector<std::size_t> RestartMarkers(const TBytes& File)
{
    std::vector<std::size_t> Offsets;
    for (std::size_t I = ScanStart(File); I + 1 < File.size(); ++I)
        if (File[I] == 0xFF && File[I + 1] >= 0xD0 && File[I + 1] <= 0xD7) Offsets.push_back(I);
    return Offsets;
}

std::string FileName(const std::string& Path)
{
    const std::size_t Slash = Path.find_last_of('/');
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

}  // namespace monoka::test
