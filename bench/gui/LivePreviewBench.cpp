// LivePreviewBench.cpp: the desktop program's live preview on a 12-megapixel photo, through the
// program's own windows on Qt's offscreen platform: from a weight edit's new text to the grey
// picture repainted in the fit view (the conversion, the view's reduced copy and the paint).
// Also the opening of that photo to its first full picture, beside libjpeg-turbo's default decode.
// The photo is the corpus's large one made into 4000 x 3000 (ImageMagick), as bench/compare does.
#include "app/gui/Application.h"
#include "app/gui/MainForm.h"
#include "app/gui/ParamsForm.h"
#include "codec/Tessel.h"
#include "platform/BitmapFile.h"
#include "platform/JPEGImage.h"

#include <QSettings>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>  // before jpeglib.h, which uses FILE
#include <cstdlib>
#include <memory>
#include <vector>

#include <jpeglib.h>

using namespace monoka;

namespace {

std::string TwelveMegapixelPhoto(const QTemporaryDir& Dir)
{
    const std::string Photo = Dir.filePath(QStringLiteral("photo12mp.jpg")).toStdString();
    const std::string Command = std::string("convert '") + MONOKA_CORPUS_DIR + "/large/canon_sx60.jpg' -resize '4000x3000!' " +
                                "-sampling-factor 4:2:0 -quality 92 '" + Photo + "'";
    if (std::system(Command.c_str()) != 0) return {};
    return Photo;
}

void BM_LivePreviewWeightChange12MP(benchmark::State& State)
{
    QTemporaryDir Dir;
    const std::string Photo = TwelveMegapixelPhoto(Dir);
    if (Photo.empty()) {
        State.SkipWithError("ImageMagick's convert could not make the 12-megapixel photo");
        return;
    }
    // A first start: nothing kept from the user's runs, nothing written there.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Dir.path());
    TForms Forms;
    Form1->OpenFile(Photo);
    Form1->FitToWindow();
    Form1->LivePreview1->setChecked(true);
    QApplication::processEvents();
    int Conversions = 0;
    QObject::connect(Form2, &TForm2::Converted, [&] { ++Conversions; });
    int Red = 300;
    for (auto _ : State) {
        const int Before = Conversions;
        const auto Start = std::chrono::steady_clock::now();
        // As a person's arrow key does: the edit's text changes, the events are handled, and the
        // live preview converts and repaints the view before the next key is taken.
        Form2->LabeledEdit1->setText(QString::number(Red));
        while (Conversions == Before) QApplication::processEvents();
        State.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
        Red = Red == 300 ? 301 : 300;
    }
}
BENCHMARK(BM_LivePreviewWeightChange12MP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15)->Repetitions(3)
    ->ReportAggregatesOnly(false);

// Opening the photo as the desktop program does (its decode, the bitmap's view and the first
// paint of the whole picture in the fit view), beside libjpeg-turbo decoding it as djpeg does by
// default (integer transform, fancy upsampling) into a bitmap of the same size. The two take turns
// within each iteration, so that a machine whose speed drifts (a virtual machine's neighbours)
// slows both alike; the counters are the medians of each and their ratio (target: 1.3 at most).
double DjpegDecode(TMemoryStream& File)
{
    const auto Start = std::chrono::steady_clock::now();
    jpeg_decompress_struct Info;
    jpeg_error_mgr Errors;
    Info.err = jpeg_std_error(&Errors);
    jpeg_create_decompress(&Info);
    jpeg_mem_src(&Info, static_cast<const unsigned char*>(File.Memory()), static_cast<unsigned long>(File.Size()));
    jpeg_read_header(&Info, TRUE);
    Info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&Info);
    TBitmap Bitmap;
    Bitmap.SetSize(int(Info.output_width), int(Info.output_height));
    while (Info.output_scanline < Info.output_height) {
        JSAMPROW Row = Bitmap.ScanLine(int(Info.output_scanline));
        jpeg_read_scanlines(&Info, &Row, 1);
    }
    jpeg_finish_decompress(&Info);
    jpeg_destroy_decompress(&Info);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
}

double Median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    const std::size_t N = Values.size();
    return N % 2 ? Values[N / 2] : (Values[N / 2 - 1] + Values[N / 2]) / 2;
}

void BM_OpenToFirstPictureBesideDjpeg12MP(benchmark::State& State)
{
    QTemporaryDir Dir;
    const std::string Photo = TwelveMegapixelPhoto(Dir);
    if (Photo.empty()) {
        State.SkipWithError("ImageMagick's convert could not make the 12-megapixel photo");
        return;
    }
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Dir.path());
    TMemoryStream File;
    File.LoadFromFile(Photo);
    TForms Forms;
    // The first opening into empty windows is not timed: a photo replaces another one after it.
    Form1->OpenFile(Photo);
    QApplication::processEvents();
    std::vector<double> Opens, Djpegs;
    for (auto _ : State) {
        Djpegs.push_back(DjpegDecode(File));
        const auto Start = std::chrono::steady_clock::now();
        Form1->OpenFile(Photo);
        Form1->Image1->repaint();
        const double Open = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
        Opens.push_back(Open);
        State.SetIterationTime(Open / 1000);
        QApplication::processEvents();
    }
    State.counters["open_ms"] = Median(Opens);
    State.counters["djpeg_ms"] = Median(Djpegs);
    State.counters["ratio"] = Median(Opens) / Median(Djpegs);
}
BENCHMARK(BM_OpenToFirstPictureBesideDjpeg12MP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

}  // namespace

int main(int Argc, char** Argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication App(Argc, Argv);
    RegisterPlatformFileFormats();
    RegisterJpegImageFormat();
    const TTesselFormatRegistration TesselFormat;
    benchmark::Initialize(&Argc, Argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
