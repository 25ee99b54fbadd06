/*
 * Builds a shared, immutable model directly from the arrays of a source.
 */
#include "model/export_source.h"

namespace velmora::model {

std::shared_ptr<const export_model> make_export(const export_source& source) {
    return std::make_shared<const export_model>(source);
}

}  // namespace velmora::model
