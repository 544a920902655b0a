/* The DirectSound records and identifiers held against the SDK headers, shared by the probe (C) and its
   test (C++): each record as our name and the SDK's, each field as our record, the SDK's record, our field
   and the SDK's designator, each identifier as our constant and the SDK's name. */
#define DSOUND_RECORDS(X)                         \
  X(WaveFormatEx, WAVEFORMATEX)                   \
  X(WaveFormatExtensible, WAVEFORMATEXTENSIBLE)   \
  X(DsBufferDesc, DSBUFFERDESC)                   \
  X(DsCaps, DSCAPS)                               \
  X(DsbCaps, DSBCAPS)                             \
  X(DsbPositionNotify, DSBPOSITIONNOTIFY)

/* The SDK's names form the key that joins both sides. The probe applies offsetof to the second and
   fourth columns and the test to the first and third, yet both label the result alike, as in
   "offset WAVEFORMATEX nChannels". Two rows differ in their field names: wValidBitsPerSample lies
   inside the SDK's Samples union and needs the nested designator, and hardware is matched with
   dwMaxHwMixingAllBuffers by its starting offset only. A field without a row has no offset check;
   a shift there shows only if it moves a listed field or changes the record's size. */
#define DSOUND_FIELDS(X)                                                                   \
  X(WaveFormatEx, WAVEFORMATEX, wFormatTag, wFormatTag)                                    \
  X(WaveFormatEx, WAVEFORMATEX, nChannels, nChannels)                                      \
  X(WaveFormatEx, WAVEFORMATEX, nSamplesPerSec, nSamplesPerSec)                            \
  X(WaveFormatEx, WAVEFORMATEX, nAvgBytesPerSec, nAvgBytesPerSec)                          \
  X(WaveFormatEx, WAVEFORMATEX, nBlockAlign, nBlockAlign)                                  \
  X(WaveFormatEx, WAVEFORMATEX, wBitsPerSample, wBitsPerSample)                            \
  X(WaveFormatEx, WAVEFORMATEX, cbSize, cbSize)                                            \
  X(WaveFormatExtensible, WAVEFORMATEXTENSIBLE, wValidBitsPerSample, Samples.wValidBitsPerSample) \
  X(WaveFormatExtensible, WAVEFORMATEXTENSIBLE, dwChannelMask, dwChannelMask)              \
  X(WaveFormatExtensible, WAVEFORMATEXTENSIBLE, SubFormat, SubFormat)                      \
  X(DsBufferDesc, DSBUFFERDESC, dwSize, dwSize)                                            \
  X(DsBufferDesc, DSBUFFERDESC, dwFlags, dwFlags)                                          \
  X(DsBufferDesc, DSBUFFERDESC, dwBufferBytes, dwBufferBytes)                              \
  X(DsBufferDesc, DSBUFFERDESC, dwReserved, dwReserved)                                    \
  X(DsBufferDesc, DSBUFFERDESC, lpwfxFormat, lpwfxFormat)                                  \
  X(DsBufferDesc, DSBUFFERDESC, guid3DAlgorithm, guid3DAlgorithm)                          \
  X(DsCaps, DSCAPS, dwSize, dwSize)                                                        \
  X(DsCaps, DSCAPS, dwFlags, dwFlags)                                                      \
  X(DsCaps, DSCAPS, dwMinSecondarySampleRate, dwMinSecondarySampleRate)                    \
  X(DsCaps, DSCAPS, dwMaxSecondarySampleRate, dwMaxSecondarySampleRate)                    \
  X(DsCaps, DSCAPS, dwPrimaryBuffers, dwPrimaryBuffers)                                    \
  X(DsCaps, DSCAPS, hardware, dwMaxHwMixingAllBuffers)                                     \
  X(DsbCaps, DSBCAPS, dwSize, dwSize)                                                      \
  X(DsbCaps, DSBCAPS, dwFlags, dwFlags)                                                    \
  X(DsbCaps, DSBCAPS, dwBufferBytes, dwBufferBytes)                                        \
  X(DsbCaps, DSBCAPS, dwUnlockTransferRate, dwUnlockTransferRate)                          \
  X(DsbCaps, DSBCAPS, dwPlayCpuOverhead, dwPlayCpuOverhead)                                \
  X(DsbPositionNotify, DSBPOSITIONNOTIFY, dwOffset, dwOffset)                              \
  X(DsbPositionNotify, DSBPOSITIONNOTIFY, hEventNotify, hEventNotify)

/* Each row becomes 16 facts, one per byte, under keys such as "iid IID_IDirectSound 0". The bytes
   are compared in memory order, and the leading GUID fields are little-endian on x86: a first
   field of 0x11223344 is held as 44 33 22 11, so our constant must list its bytes that way. The
   second column must be an identifier the SDK headers define, because the probe takes its address
   and reads the bytes from it. */
#define DSOUND_IIDS(X)                                  \
  X(kIidIDirectSound, IID_IDirectSound)                 \
  X(kIidIDirectSound8, IID_IDirectSound8)               \
  X(kIidIDirectSoundBuffer, IID_IDirectSoundBuffer)     \
  X(kIidIDirectSoundBuffer8, IID_IDirectSoundBuffer8)   \
  X(kIidIDirectSoundNotify, IID_IDirectSoundNotify)
