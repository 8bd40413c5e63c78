// The processing graph: nodes holding audio units, connections from an output bus of one node
// to an input bus of another, and the output unit at its head that the device pulls.
// The graph agrees the stream format: 32-bit float non-interleaved stereo at the output
// device's sample rate, for every node.
#pragma once

#include "toolbox/AudioUnit.h"
#include "toolbox/Export.h"

typedef struct TBGraph* AUGraph;
typedef SInt32 AUNode;

enum : OSStatus {
  kAUGraphErr_NodeNotFound = -10860,
  kAUGraphErr_InvalidConnection = -10861,
  kAUGraphErr_OutputNodeErr = -10862,
  kAUGraphErr_CannotDoInCurrentContext = -10863,
  kAUGraphErr_InvalidAudioUnit = -10864,
};

#ifdef __cplusplus
extern "C" {
#endif

TB_API OSStatus NewAUGraph(AUGraph* outGraph);
TB_API OSStatus DisposeAUGraph(AUGraph graph);
// In an open graph the node's unit is opened at once.
TB_API OSStatus AUGraphNewNode(AUGraph graph, const ComponentDescription* description, UInt32 classDataSize,
                               const void* classData, AUNode* outNode);
// The node, its unit (closed: its handle is refused from then on) and its connections leave the graph.
TB_API OSStatus AUGraphRemoveNode(AUGraph graph, AUNode node);
TB_API OSStatus AUGraphGetNodeCount(AUGraph graph, UInt32* outCount);
TB_API OSStatus AUGraphGetIndNode(AUGraph graph, UInt32 index, AUNode* outNode);
// Each output may be null.
TB_API OSStatus AUGraphGetNodeInfo(AUGraph graph, AUNode node, ComponentDescription* outDescription,
                                   UInt32* outClassDataSize, void** outClassData, AudioUnit* outUnit);
TB_API OSStatus AUGraphConnectNodeInput(AUGraph graph, AUNode sourceNode, UInt32 sourceOutputNumber, AUNode destNode,
                                        UInt32 destInputNumber);
TB_API OSStatus AUGraphDisconnectNodeInput(AUGraph graph, AUNode destNode, UInt32 destInputNumber);
TB_API OSStatus AUGraphOpen(AUGraph graph);
TB_API OSStatus AUGraphClose(AUGraph graph);
TB_API OSStatus AUGraphInitialize(AUGraph graph);
TB_API OSStatus AUGraphUninitialize(AUGraph graph);
TB_API OSStatus AUGraphStart(AUGraph graph);
// When it returns, no render of the graph is running or will start.
TB_API OSStatus AUGraphStop(AUGraph graph);
TB_API OSStatus AUGraphIsRunning(AUGraph graph, Boolean* outIsRunning);
// How far the renders of the instrument feeding the output unit have come: how many began and
// how many returned. A render still running (begun > ended) while ended stays the same for
// longer than a few cycles is an instrument that stopped answering. Any thread.
TB_API OSStatus TBAUGraphGetRenderProgress(AUGraph graph, UInt64* outBegun, UInt64* outEnded);
// Changes take effect at once; this applies nothing more and sets *outIsUpdated (may be null) true.
TB_API OSStatus AUGraphUpdate(AUGraph graph, Boolean* outIsUpdated);
// Called on the render thread before (PreRender) and after (PostRender) each render of the graph.
// The time stamp's mSampleTime counts frames since the stream started; the frame count is the
// cycle's. MusicDeviceMIDIEvent from PreRender with an offset below the frame count sounds at
// that frame of this very cycle. A device cycle longer than the agreed slice is rendered (and
// notified) as several slices with their own time stamps. Real-time rules apply in the callback.
TB_API OSStatus AUGraphAddRenderNotify(AUGraph graph, AURenderCallback proc, void* refCon);
// When it returns, the callback is not running and will not be called again.
TB_API OSStatus AUGraphRemoveRenderNotify(AUGraph graph, AURenderCallback proc, void* refCon);

#ifdef __cplusplus
}
#endif
