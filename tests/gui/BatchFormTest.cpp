// BatchFormTest.cpp: ファイル(F) → 一括変換(B)…: the files it writes against monoka-cli convert
// --out-dir's, each failure in the summary, a stop from the progress dialog that leaves whole
// files only, and the choices it refuses before it starts.
#include "GuiTestSupport.h"

#include "app/gui/BatchForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace monoka;
using namespace monoka::test;

namespace {

// Each test runs against the fixture's Form1 and Form2 and reads the messages collected in
// Reports, so every dialog is built through Open below.
class BatchForm : public TWindowsTest {
protected:
    // The dialog as the menu item opens it, its summary kept instead of shown.
    std::unique_ptr<TBatchForm> Open()
    {
        // M1's check state is taken when the dialog is built, so a test that sets M1 must do it
        // before calling Open, as the first test does.
        auto Dialog = std::make_unique<TBatchForm>(Form1, *Form2, Form1->M1->isChecked());
        // A no-op here keeps ConvertAll from waiting on a summary window; the tests read the text
        // from Summary instead.
        Dialog->ShowSummary = [](QDialog&) {};
        return Dialog;
    }
};

}  // namespace

TEST_F(BatchForm, WritesWhatMonokaCliWritesAndListsEachFailure)
{
    TTempDir In, Folder, Out, Cli;
    // These weights match the "--weights 300,-200,900" given to monoka-cli below, so both sides
    // convert alike.
    Form2->LabeledEdit1->setText(QStringLiteral("300"));
    Form2->LabeledEdit2->setText(QStringLiteral("-200"));
    Form2->LabeledEdit3->setText(QStringLiteral("900"));
    Form1->M1->setChecked(true);
    const std::vector<std::string> Photos = CorpusFiles("exif-org");
    std::vector<std::string> Inputs = {Photos[0], Photos[1]};
    // Eight bytes: SOI, then a DQT segment whose length 4 holds no table, then the file ends. It
    // is listed but cannot convert, giving the one failure.
    WriteWholeFile(In.File("broken.jpg"), {0xFF, 0xD8, 0xFF, 0xDB, 0, 4, 0, 0});
    Inputs.push_back(In.File("broken.jpg"));
    // AddFolder is to pick up the 17x9 bitmap but not notes.txt, so the list holds 4 entries: two
    // photos, broken.jpg and the bitmap.
    WriteBitmapPicture(Folder.File("picture.bmp"), 17, 9, Colourful);
    WriteWholeFile(Folder.File("notes.txt"), {'x'});

    const std::unique_ptr<TBatchForm> Dialog = Open();
    QStringList Files;
    for (const std::string& Input : Inputs) Files << QString::fromStdString(Input);
    // The choosers are replaced so no file dialog opens; the button clicks below call these
    // lambdas.
    Dialog->ChooseFiles = [&] { return Files; };
    Dialog->ChooseFolder = [&] { return QString::fromStdString(Folder.Path()); };
    Dialog->ChooseOutFolder = [&] { return QString::fromStdString(Out.Path()); };
    EXPECT_FALSE(Dialog->Convert1->isEnabled());
    QTest::mouseClick(Dialog->AddFiles1, Qt::LeftButton);
    QTest::mouseClick(Dialog->AddFolder1, Qt::LeftButton);  // the bitmap, not the text file
    QTest::mouseClick(Dialog->Browse1, Qt::LeftButton);
    ASSERT_EQ(Dialog->FileList1->count(), 4);
    // A started batch raises no message, so Reports stays empty.
    ASSERT_TRUE(Dialog->ConvertAll());
    ASSERT_TRUE(Reports.empty()) << Reports.front();

    std::string Output;
    // The CLI gets only the three inputs that can convert. Its output folder must then match the
    // dialog's in names and in every byte.
    ASSERT_EQ(RunCommand(ShellQuote(CliPath()) + " convert --weights 300,-200,900 --keep-metadata --out-dir " + ShellQuote(Cli.Path()) + " " +
                             ShellQuote(Photos[0]) + " " + ShellQuote(Photos[1]) + " " + ShellQuote(Folder.File("picture.bmp")),
                         &Output),
              0)
        << Output;
    const std::vector<std::string> Written = FolderContent(Out.Path());
    EXPECT_EQ(Written, FolderContent(Cli.Path()));
    for (const std::string& Name : Written)
        EXPECT_TRUE(ReadWholeFile(Out.File(Name)) == ReadWholeFile(Cli.File(Name))) << Name;
    // 4 entries make 3 converted and 1 failed, none stopped. The summary then names broken.jpg
    // followed by ": " and its reason.
    EXPECT_TRUE(Dialog->Summary.startsWith(QStringLiteral("変換 3 件、失敗 1 件、中止 0 件"))) << Dialog->Summary.toStdString();
    EXPECT_TRUE(Dialog->Summary.contains(QString::fromStdString(In.File("broken.jpg") + ": "))) << Dialog->Summary.toStdString();

    // Again into the same folder: each output is there already, and is not replaced unless asked.
    ASSERT_TRUE(Dialog->ConvertAll());
    // Three outputs now exist and broken.jpg still fails, so all 4 entries count as failures.
    EXPECT_TRUE(Dialog->Summary.startsWith(QStringLiteral("変換 0 件、失敗 4 件"))) << Dialog->Summary.toStdString();
    EXPECT_TRUE(Dialog->Summary.contains(QString::fromStdString(FormatMessage(BatchOutputExistsMessage, {Out.File(Written[0])}))));
    // With Overwrite1 checked the three outputs are written again, and the counts return to 3 and
    // 1.
    Dialog->Overwrite1->setChecked(true);
    ASSERT_TRUE(Dialog->ConvertAll());
    EXPECT_TRUE(Dialog->Summary.startsWith(QStringLiteral("変換 3 件、失敗 1 件"))) << Dialog->Summary.toStdString();
}

TEST_F(BatchForm, StopFromTheProgressDialogLeavesWholeFilesOnly)
{
    TTempDir In, Out, Reference;
    // A large photo makes each conversion slow enough for the 20 ms timer to fire while the batch
    // is still running. Every converted file must equal the reference made with default settings.
    const std::string Photo = CorpusDir() + "/large/canon_sx60.jpg";
    ConvertFile(Photo, Reference.File("photo.jpg"), TConvertSettings{});
    const std::vector<std::uint8_t> Whole = ReadWholeFile(Reference.File("photo.jpg"));
    const std::unique_ptr<TBatchForm> Dialog = Open();
    QStringList Files;
    // Twelve copies under distinct names, so their outputs do not collide.
    for (int I = 0; I < 12; ++I) {
        Files << QString::fromStdString(In.File("photo" + std::to_string(I) + ".jpg"));
        WriteWholeFile(Files.back().toStdString(), ReadWholeFile(Photo));
    }
    Dialog->AddFiles(Files);
    Dialog->OutFolder1->setText(QString::fromStdString(Out.Path()));
    bool Cancelled = false;
    QTimer Click;
    // The timer can fire only while ConvertAll is processing events under its progress dialog.
    // Cancelled makes sure the dialog's push button is clicked once only.
    QObject::connect(&Click, &QTimer::timeout, [&] {
        if (auto* Progress = Dialog->findChild<QProgressDialog*>(); Progress && Progress->isVisible() && !Cancelled) {
            if (auto* Button = Progress->findChild<QPushButton*>()) {
                Button->click();
                Cancelled = true;
            }
        }
    });
    Click.start(20);
    ASSERT_TRUE(Dialog->ConvertAll());
    EXPECT_TRUE(Cancelled);
    std::size_t Made = 0;
    for (const TBatchResult& R : Dialog->Results()) {
        // Stopped entries are neither Converted nor Failed; only the converted ones are checked
        // against the reference bytes.
        EXPECT_NE(R.Status, TBatchResult::TStatus::Failed) << R.Message;
        if (R.Status != TBatchResult::TStatus::Converted) continue;
        ++Made;
        EXPECT_TRUE(ReadWholeFile(R.Output) == Whole) << R.Output;
    }
    EXPECT_LT(Made, std::size_t(Files.size()));
    EXPECT_EQ(FolderContent(Out.Path()).size(), Made);  // nothing half written, no temporary file
    // The stopped count is the rest of the 12; for example, 3 made gives "中止 9 件".
    EXPECT_TRUE(Dialog->Summary.contains(QStringLiteral("中止 ") + QString::number(Files.size() - qsizetype(Made)) + QStringLiteral(" 件")))
        << Dialog->Summary.toStdString();
}

TEST_F(BatchForm, RefusesWhatCannotStartAndOpensFromTheMenu)
{
    TTempDir Out;
    const std::unique_ptr<TBatchForm> Dialog = Open();
    Dialog->AddFiles({QString::fromStdString(CorpusFiles("exif-org")[0])});
    // With no output folder the batch is refused, and that is the first report.
    EXPECT_FALSE(Dialog->ConvertAll());
    Dialog->OutFolder1->setText(QString::fromStdString(Out.File("missing")));
    EXPECT_FALSE(Dialog->ConvertAll());
    // A fresh dialog gets a file and a valid folder, so the empty R= weight is the only reason
    // left to refuse it.
    Form2->LabeledEdit1->setText(QString());
    const std::unique_ptr<TBatchForm> BadWeights = Open();
    BadWeights->AddFiles({QString::fromStdString(CorpusFiles("exif-org")[0])});
    BadWeights->OutFolder1->setText(QString::fromStdString(Out.Path()));
    EXPECT_FALSE(BadWeights->ConvertAll());
    ASSERT_EQ(Reports.size(), 3u);
    EXPECT_EQ(Reports[0], BatchNoOutFolder);
    EXPECT_EQ(Reports[1], FormatMessage(BatchOutFolderMissing, {Out.File("missing")}));
    EXPECT_EQ(Reports[2], "R= の重みが入力されていません。整数 (千分率) を入力してください。");
    // None of the three refused runs wrote anything.
    EXPECT_TRUE(FolderContent(Out.Path()).empty());

    bool Shown = false;
    // The zero-delay shot fires inside the modal loop that the menu action starts. Rejecting the
    // dialog ends that loop, so trigger returns.
    QTimer::singleShot(0, [&] {
        if (auto* Batch = qobject_cast<TBatchForm*>(QApplication::activeModalWidget())) {
            Shown = Batch->windowTitle() == QStringLiteral("一括変換");
            Batch->reject();
        }
    });
    Form1->B1->trigger();
    EXPECT_TRUE(Shown);
}

// The output folder and the choosers' folder come back when the dialog is opened again.
TEST_F(BatchForm, FoldersAreKeptForTheNextBatch)
{
    TTempDir Out, In;
    // Run opens the dialog from the menu, lets Work act on it inside the modal loop, then rejects
    // it.
    const auto Run = [&](const std::function<void(TBatchForm&)>& Work) {
        QTimer::singleShot(0, [&] {
            if (auto* Batch = qobject_cast<TBatchForm*>(QApplication::activeModalWidget())) {
                Work(*Batch);
                Batch->reject();
            }
        });
        Form1->B1->trigger();
    };
    Run([&](TBatchForm& Batch) {
        EXPECT_TRUE(Batch.OutFolder1->text().isEmpty());  // a first start proposes nothing
        Batch.OutFolder1->setText(QString::fromStdString(Out.Path()));
        Batch.AddFolder(QString::fromStdString(In.Path()));
    });
    QString Seen, SeenFolder;
    // The second opening shows the folders set during the first, even though that one was
    // rejected; LastFolder comes from the AddFolder call.
    Run([&](TBatchForm& Batch) {
        Seen = Batch.OutFolder1->text();
        SeenFolder = Batch.LastFolder;
    });
    EXPECT_EQ(Seen, QString::fromStdString(Out.Path()));
    EXPECT_EQ(SeenFolder, QString::fromStdString(In.Path()));
}
