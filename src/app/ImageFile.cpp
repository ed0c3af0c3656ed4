// Loading an image that the user picks, and the hint on where to load one.
#include "app/ImageFile.h"

#include "app/Resource.h"
#include "app/framework/AfxDlg.h"
#include "picture/TargetLoad.h"
#include "platform/MessageBox.h"

bool ChooseAndLoadImage(CDib& image, const std::string& title)
{
    CFileDialog dialog(TRUE, "bmp", "*.bmp", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, kImageFilter);
    dialog.m_strTitle = title;
    dialog.m_strFolderKey = "images";
    if (dialog.DoModal() != IDOK)
        return false;
    const std::string path = dialog.GetPathName();
    std::string reason;
    // Read into a buffer of its own: a file that cannot be read leaves `image` as it
    // was. An image the coder cannot work on is still loaded; the caller says why.
    CDib loaded;
    if (picture::LoadBmpTarget(loaded, path, &reason) != CodingImageLoad::unreadable) {
        image.Swap(loaded);
        return true;
    }
    AfxMessageBox("Read error\n\n" + AfxFileName(path) + ": " + reason + ".", MB_OK | MB_ICONEXCLAMATION);
    return false;
}

std::string LoadHint(const CDib& image, const char* window)
{
    const bool named = image.m_pInfo && image.m_pBits;  // the problem then states what is needed
    return std::string(" Click into the ") + window + " window to load " +
           (named ? "another image." : "a 256 x 256 gray BMP.");
}
