// Opens image files and checks what was read against what the coder needs.
#include "image/ImageLoad.h"

namespace {

// An unsuitable image is left in place for the caller, and `reason` is written only in that case.
CodingImageLoad Checked(const CDib& image, std::string* reason)
{
    if (image.IsCodingImage())
        return CodingImageLoad::loaded;
    if (reason)
        *reason = image.CodingImageProblem();
    return CodingImageLoad::unsuitable;
}

}  // namespace

bool LoadBmpFile(CDib& image, const std::string& path, std::string* reason)
{
    CFile file;
    CFileException error(CFileException::none, path);
    if (!file.Open(path, CFile::modeRead, &error)) {
        // TryLoadBmp, which empties the image on its own failures, is not reached here, so the
        // previous picture has to be dropped by hand.
        image.Release();
        if (reason)
            *reason = error.GetErrorMessage();
        return false;
    }
    return image.TryLoadBmp(file, reason);
}

CodingImageLoad LoadCodingImage(CDib& image, const std::string& path, std::string* reason)
{
    if (!LoadBmpFile(image, path, reason))
        return CodingImageLoad::unreadable;
    // Reached only after a complete read, so `reason` comes either from the reader or from this
    // check, not from both.
    return Checked(image, reason);
}

CodingImageLoad LoadCodingImage(CDib& image, CFile& file, std::string* reason)
{
    if (!image.TryLoadBmp(file, reason))
        return CodingImageLoad::unreadable;
    return Checked(image, reason);
}
