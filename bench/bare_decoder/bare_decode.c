/* The LZMA SDK's decoder with nothing around it: the stand-alone stream's
 * header read by the SDK, the probability array given, the whole input in one
 * call. Returns the SDK's result code (0 when the output is complete). */
#include "LzmaDec.h"

int bare_decode(const Byte* stream, SizeT stream_bytes, Byte* out, CLzmaProb* probs) {
  CLzmaDec dec;
  if (LzmaProps_Decode(&dec.prop, stream, LZMA_PROPS_SIZE) != SZ_OK) return SZ_ERROR_UNSUPPORTED;
  const SizeT out_bytes = (SizeT)stream[5] | (SizeT)stream[6] << 8 | (SizeT)stream[7] << 16 | (SizeT)stream[8] << 24;
  dec.probs = probs;
  dec.dic = out;
  dec.dicBufSize = out_bytes;
  LzmaDec_Init(&dec);
  SizeT in_bytes = stream_bytes - LZMA_PROPS_SIZE - 8;
  ELzmaStatus status;
  const SRes res = LzmaDec_DecodeToDic(&dec, out_bytes, stream + LZMA_PROPS_SIZE + 8, &in_bytes, LZMA_FINISH_ANY,
                                       &status);
  if (res != SZ_OK) return res;
  return dec.dicPos == out_bytes ? SZ_OK : SZ_ERROR_DATA;
}
