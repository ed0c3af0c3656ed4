#include "app/ImageFile.h"

#include "app/framework/AfxDlg.h"
#include "image/ImageLoad.h"

bool ChooseAndLoadImage(CDib& image)
{
    CFileDialog dialog(TRUE, "bmp", "*.bmp", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, "");
    if (dialog.DoModal() != IDOK)
        return false;
    const std::string path = dialog.GetPathName();
    std::string reason;
    // An image the coder cannot work on is still loaded; the caller says why.
    if (LoadCodingImage(image, path, &reason) != CodingImageLoad::unreadable)
        return true;
    AfxMessageBox("Read error\n\n" + AfxFileName(path) + ": " + reason + ".", MB_OK);
    return true;
}
