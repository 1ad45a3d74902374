/*
 * Instantiates the compiled JSON codec for MIDI clips here.
 */
#include "korvanel/project/midi_clip.h"

#include "daw/core/json/compiled_codec_definition.h"

template struct daw::json::CompiledCodec<korvanel::project::MidiClip>;
