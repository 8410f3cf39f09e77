// The built-in 16 kHz model: the model text that training wrote (models/sound_svm_model_16k.txt)
// compiled as static data in a namespace of its own, and the shared builder.
#include <svm.h>

#include "classifier/sound_svm_model.h"

namespace classifier {
namespace model16k {
#include "classifier/models/sound_svm_model_16k.txt"
}  // namespace model16k

#define ZORVA_MODEL_NAME2(x) #x
#define ZORVA_MODEL_NAME(x) ZORVA_MODEL_NAME2(x)

const SoundModelTables& soundModelTables16k() {
    static const SoundModelTables tables{
        ZORVA_MODEL_NAME(SVM_TYPE), ZORVA_MODEL_NAME(KERNEL_TYPE), GAMMA, NR_CLASS, TOTAL_SV, RHO,
        model16k::gLabel, model16k::gNR_SV, model16k::sv_coef, model16k::xspace};
    return tables;
}

}  // namespace classifier

svm_model* sound_svm_model_16k() {
    return classifier::buildSoundModel<classifier::heapAllocate>(classifier::soundModelTables16k());
}
