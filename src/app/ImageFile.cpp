#include "app/ImageFile.h"

#include "app/framework/AfxDlg.h"

bool ChooseAndLoadImage(CDib& image)
{
    CFileDialog dialog(TRUE, "bmp", "*.bmp", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, "");
    if (dialog.DoModal() != IDOK)
        return false;
    const std::string path = dialog.GetPathName();
    CFile file;
    CFileException error(CFileException::none, path);
    std::string reason;
    CDib loaded;
    if (!file.Open(path, CFile::modeRead, &error)) {
        reason = error.GetErrorMessage();
    } else if (loaded.TryLoadBmp(file, &reason)) {
        image.Swap(loaded);
        return true;
    }
    AfxMessageBox("Read error\n\n" + AfxFileName(path) + ": " + reason + ".", MB_OK);
    return false;
}
