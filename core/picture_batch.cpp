#include "core/picture_batch.h"

#include "core/image_io.h"

namespace qln {

// One picture is a batch of one: the same writer and commit on both systems.
void writeImage(const std::filesystem::path& path, const Image& image, bool jpeg, int quality)
{
    PictureBatch batch;
    batch.add(path, image, jpeg, quality);
    if (const std::exception_ptr failure = batch.commit().front()) std::rethrow_exception(failure);
}

}  // namespace qln
