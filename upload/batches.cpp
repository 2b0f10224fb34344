// First-fit-decreasing packing of upload items into requests.
#include "upload/uploadcontext.h"
#include "upload/uploadutil.h"

#include <algorithm>
#include <unordered_map>

std::int64_t UploadContext::makeBatches(UploadFileArray& items, UploadBatchArray& batches)
{
    // Stable, so that equal pieces of one file stay in file order.
    std::stable_sort(items.begin(), items.end(),
                     [](const std::unique_ptr<UploadFile>& a, const std::unique_ptr<UploadFile>& b) {
                         return compareUploadFileSizes(*a, *b) < 0;
                     });

    struct Sums
    {
        std::int64_t count = 0, size = 0, names = 0;
    };
    auto add = [](Sums& s, const UploadFile& item, std::int64_t nameLen) {
        s.count += 1;
        s.size += item.size;
        s.names += nameLen;
    };
    // The array is normally empty; batches already in it keep their items.
    std::vector<Sums> sums(batches.size());
    for (size_t index = 0; index < batches.size(); ++index)
        for (const UploadFile* item : batches[index])
            add(sums[index], *item, WebClient::fileNameLengthSent(item->sourcePath));
    // The batch of each split file's latest piece: its next piece may not go into an
    // earlier request, so that the service receives the pieces in file order.
    std::unordered_map<int, size_t> pieceBatch;

    for (const auto& item : items) {
        const std::int64_t nameLen = WebClient::fileNameLengthSent(item->sourcePath);
        size_t index = 0;
        const bool piece = (item->flags & UploadFile::Piece) != 0;
        if (piece) {
            const auto found = pieceBatch.find(item->fileIndex);
            if (found != pieceBatch.end())
                index = found->second;
        }
        for (; index < batches.size(); ++index) {
            const Sums& s = sums[index];
            if (estimateRequestSize(s.names + nameLen, s.size + item->size, s.count + 1) <= uploadLimit)
                break;
        }
        if (index == batches.size()) {
            batches.emplace_back();
            sums.emplace_back();
        }
        batches[index].push_back(item.get());
        add(sums[index], *item, nameLen);
        if (piece)
            pieceBatch[item->fileIndex] = index;
    }

    std::int64_t total = 0;
    for (const Sums& s : sums)
        total += estimateRequestSize(s.names, s.size, s.count);
    return total;
}
