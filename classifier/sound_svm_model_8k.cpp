// The built-in 8 kHz model: the model text that training wrote (models/sound_svm_model_8k.txt)
// compiled as static data in a namespace of its own, and the shared builder.
#include <svm.h>

#include "classifier/sound_svm_model.h"

namespace classifier {
namespace model8k {
#include "classifier/models/sound_svm_model_8k.txt"
}  // namespace model8k

#define ZORVA_MODEL_NAME2(x) #x
#define ZORVA_MODEL_NAME(x) ZORVA_MODEL_NAME2(x)

const SoundModelTables& soundModelTables8k() {
    static const SoundModelTables tables{
        ZORVA_MODEL_NAME(SVM_TYPE), ZORVA_MODEL_NAME(KERNEL_TYPE), GAMMA, NR_CLASS, TOTAL_SV, RHO,
        model8k::gLabel, model8k::gNR_SV, model8k::sv_coef, model8k::xspace};
    return tables;
}

}  // namespace classifier

svm_model* sound_svm_model_8k() {
    return classifier::buildSoundModel<classifier::heapAllocate>(classifier::soundModelTables8k());
}
