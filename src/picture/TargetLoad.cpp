// The target through the BMP reader.
#include "picture/TargetLoad.h"

namespace picture {

CodingImageLoad LoadBmpTarget(CDib& image, const std::string& path, std::string* reason)
{
    return LoadCodingImage(image, path, reason);
}

}  // namespace picture
