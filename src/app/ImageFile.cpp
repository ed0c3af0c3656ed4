#include "app/ImageFile.h"

#include "app/framework/AfxDlg.h"

bool ChooseAndLoadImage(CDib& image)
{
    CFileDialog dialog(TRUE, "bmp", "*.bmp", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, "");
    if (dialog.DoModal() != IDOK)
        return false;
    const std::string path = dialog.GetPathName();
    CFile file;
    file.Open(path, CFile::modeRead);  // a failed open makes the first read fail
    std::string reason;
    if (!image.TryLoadBmp(file, &reason))
        AfxMessageBox("Read error\n\n" + AfxFileName(path) + ": " + reason + ".", MB_OK);
    return true;
}
