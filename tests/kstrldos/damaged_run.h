// Batch runs over the damaged-volume table's base volume (made once per
// test by hfsutils) and the images spoiled from it.
#pragma once
#include <string>

#include "batch_run.h"
#include "engine/damaged_volumes.h"

namespace batch_test {

class DamagedBatchRun : public BatchRun {
protected:
    damaged::Bytes base() {
        if (base_.empty()) {
            const std::string img = blank("base.img");
            const Output r = sh(damaged::base_volume_script(img));
            EXPECT_EQ(r.code, 0) << r.err;
            const std::string bytes = slurp(img);
            base_.assign(bytes.begin(), bytes.end());
        }
        return base_;
    }
    std::string sha256(const std::string& path) { return sh("sha256sum " + shq(path) + " | cut -c1-64").out; }

private:
    damaged::Bytes base_;
};

}  // namespace batch_test
