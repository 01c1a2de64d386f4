// BatchForm.h: ファイル(F) → 一括変換(B)…: many photos converted into one folder with the standing
// weights and metadata choice, on every core, with a progress dialog that can stop the run and a
// summary of what failed.
#pragma once

#include "app/Batch.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace monoka {

inline constexpr const char* BatchCaption = "一括変換";
inline constexpr const char* BatchNoOutFolder = "出力フォルダを選んでください。";
inline constexpr const char* BatchOutFolderMissing = "出力フォルダ %s がありません。";
inline constexpr const char* BatchProgressText = "変換中… %s / %s";
inline constexpr const char* BatchStoppingText = "中止しています…";
inline constexpr const char* BatchSummary = "変換 %s 件、失敗 %s 件、中止 %s 件";
// The file types a folder gives to the list (by extension, in any case).
inline const QStringList BatchPictureTypes = {"jpg", "jpeg", "png", "bmp", "heic", "heif", "avif", "webp", "tif", "tiff"};

class TBatchForm : public QDialog {
    Q_OBJECT

public:
    // Weights and KeepMetadata are the main window's standing choices, taken as they are now.
    TBatchForm(QWidget* Parent, const TWeightSource& Weights, bool KeepMetadata);
    ~TBatchForm() override;

    QListWidget* FileList1;
    QPushButton* AddFiles1;
    QPushButton* AddFolder1;
    QPushButton* Remove1;
    QLineEdit* OutFolder1;
    QPushButton* Browse1;
    QCheckBox* Overwrite1;
    QPushButton* Convert1;
    QPushButton* Close1;

    // The dialogs behind the buttons; tests stand in for them.
    std::function<QStringList()> ChooseFiles;
    std::function<QString()> ChooseFolder;
    std::function<QString()> ChooseOutFolder;
    // Shows the summary box (modal by default); tests look at it instead.
    std::function<void(QDialog& Box)> ShowSummary;
    // The last folder any of the three dialogs was in.
    QString LastFolder;

    void AddFiles(const QStringList& Files);
    void AddFolder(const QString& Folder);
    // Checks the choices, runs the batch with its progress dialog, shows the summary; false when
    // the choices did not let it start. The summary's text stays in Summary.
    bool ConvertAll();
    QString Summary;
    // The last run's results (empty before any).
    const std::vector<TBatchResult>& Results() const;

private:
    void UpdateButtons();

    TFixedWeights FWeights;
    bool FKeepMetadata;
    std::unique_ptr<TBatchRun> FRun;
};

}  // namespace monoka
