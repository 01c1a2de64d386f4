// DecodeTestSupport.cpp: helpers of the decoder's tests; libjpeg-turbo's sessions are
// LibjpegSession's.
#include "DecodeTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace monoka::test {

TBytes TestPicture(int Width, int Height, unsigned Seed)
{
    // Each of the Width × Height × 3 samples is written below. The size_t cast makes the product
    // wide before it can overflow int.
    TBytes Bgr(std::size_t(Width) * Height * 3);
    // Seed is mixed into the starting state, so different seeds give different noise. Unsigned
    // arithmetic wraps, so the sequence is fully determined by the seed.
    unsigned State = Seed * 2654435761u + 1;
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) {
            State = State * 1103515245u + 12345u;
            // (State >> 16) % 23 lies in 0..22, so Noise lies in -11..11.
            const int Noise = int((State >> 16) % 23) - 11;
            const bool Edge = ((X / 7) + (Y / 5)) % 3 == 0;
            std::uint8_t* P = &Bgr[(std::size_t(Y) * Width + X) * 3];
            // Blue rises with X: at Width 100 and X 50 it is 40 + 10000 / 100 = 140 before noise.
            // Green is 220 on the diagonal bands picked by Edge and 60 elsewhere. Red falls with Y
            // from 230.
            P[0] = std::uint8_t(std::clamp(40 + 200 * X / std::max(Width, 1) + Noise, 0, 255));
            P[1] = std::uint8_t(std::clamp((Edge ? 220 : 60) + Noise, 0, 255));
            P[2] = std::uint8_t(std::clamp(230 - 180 * Y / std::max(Height, 1) + Noise, 0, 255));
        }
    return Bgr;
}

bool LibjpegDecodeBgr(const TBytes& File, TBytes& Bgr, int& Width, int& Height, bool Default)
{
    TLibjpegPicture Picture;
    std::string Error;
    // Default is passed negated. On failure Bgr, Width and Height keep their old values.
    if (!LibjpegDecode(File, Picture, Error, !Default)) return false;
    Bgr = std::move(Picture.Bgr);
    Width = Picture.Width;
    Height = Picture.Height;
    return true;
}

TOurDecode DecodeBytes(const TBytes& File, const TDecodeOptions& Options)
{
    TOurDecode Result;
    TMemoryStream Source;
    Source.WriteBuffer(File.data(), std::int64_t(File.size()));
    // WriteBuffer leaves the position at the end, so without this rewind loading would find no
    // bytes.
    Source.SetPosition(0);
    TTessel T;
    // The handler captures Result by reference, which is valid because T dies before this function
    // returns.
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
    TLibjpegCoefficients Coefficients;
    if (!LibjpegReadCoefficients(File, Coefficients, Error, TBlockGrid::Mcus)) return false;
    const auto& Components = Coefficients.Components;
    const int Count = int(Components.size());

    TTessel T;
    T.FWidth = Coefficients.Width;
    T.FHeight = Coefficients.Height;
    T.FComponents = {};
    // At most three components are taken, and SetUpFrame sizes Run from their sampling, so it must
    // come before any block is placed.
    for (int C = 0; C < std::min(Count, 3); ++C) {
        T.FComponents[C].HSampling = std::uint8_t(Components[std::size_t(C)].H);
        T.FComponents[C].VSampling = std::uint8_t(Components[std::size_t(C)].V);
    }
    TDecodeRun Run;
    T.SetUpFrame(Run);
    for (int C = 0; C < std::min(Count, 3); ++C) {
        const TLibjpegCoefficients::TComponent& Comp = Components[std::size_t(C)];
        for (int By = 0; By < Comp.ArrayHigh; ++By)
            for (int Bx = 0; Bx < Comp.ArrayWide; ++Bx) {
                const std::int16_t* Block = Comp.Block(Bx, By);
                for (int K = 0; K < 64; ++K) T.FBlock[std::size_t(K)] = std::int16_t(Block[K] * Comp.Quant[std::size_t(K)]);
                T.InverseDCT();
                // A block lies in MCU (By / V) × McusPerRow + Bx / H. With H = V = 2, Bx = 3 and
                // By = 1, that is MCU 1. BlocksLeft is then 4 − (1 × 2 + 1) = 1, so this is that
                // component's last block of the MCU.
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
    // A size mismatch or empty input gets 256, which no real 8-bit difference reaches, and a PSNR
    // of 0.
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
    // Three samples each off by 1 give Squares 3, so the PSNR is 10 log10(65025 × 3 / 3) ≈ 48.1
    // dB.
    D.Psnr = Squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(A.size()) / Squares);
    return D;
}

std::vector<TSegment> Segments(const TBytes& File)
{
    std::vector<TSegment> List;
    // Parsing starts past SOI. I + 3 < size keeps the two length bytes readable, and a byte other
    // than 0xFF ends the list.
    for (std::size_t I = 2; I + 3 < File.size();) {
        if (File[I] != 0xFF) break;
        const std::size_t Length = std::size_t(File[I + 2]) << 8 | File[I + 3];
        // The length field counts itself but not the two marker bytes, hence Length + 2.
        List.push_back({I, File[I + 1], Length + 2});
        // The list stops at SOS, so the entropy-coded data is never parsed as segments.
        if (File[I + 1] == 0xDA) break;
        I += 2 + Length;
    }
    return List;
}

TBytes WithoutSegments(const TBytes& File, std::uint8_t Marker)
{
    TBytes Out = File;
    const auto List = Segments(File);
    // Erasing from the last segment back keeps the offsets of earlier segments valid.
    for (auto It = List.rbegin(); It != List.rend(); ++It)
        if (It->Marker == Marker)
            Out.erase(Out.begin() + std::ptrdiff_t(It->Offset), Out.begin() + std::ptrdiff_t(It->Offset + It->Size));
    return Out;
}

std::size_t ScanStart(const TBytes& File)
{
    for (const TSegment& S : Segments(File))
        if (S.Marker == 0xDA) return S.Offset + S.Size;
    // With no SOS, the offset is the file's end, so RestartMarkers finds nothing.
    return File.size();
}

std::vector<std::size_t> RestartMarkers(const TBytes& File)
{
    std::vector<std::size_t> Offsets;
    // Only bytes from the scan onward are searched. There a 0xFF followed by D0..D7 is a restart
    // marker, because data bytes of 0xFF are stuffed with 0x00.
    for (std::size_t I = ScanStart(File); I + 1 < File.size(); ++I)
        if (File[I] == 0xFF && File[I + 1] >= 0xD0 && File[I + 1] <= 0xD7) Offsets.push_back(I);
    return Offsets;
}

std::string FileName(const std::string& Path)
{
    // Only '/' separates components.
    const std::size_t Slash = Path.find_last_of('/');
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

}  // namespace monoka::test
