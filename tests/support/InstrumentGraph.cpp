/*
 * Sets up the output unit in an opened, initialised graph before any instrument exists, so the
 * constructor and later swaps add instruments through the same steps.
 */
#include "support/InstrumentGraph.h"

#include <gtest/gtest.h>

namespace testsupport {

InstrumentGraph::InstrumentGraph() {
  RegisterTestInstrument();
  EXPECT_EQ(NewAUGraph(&graph), noErr);
  EXPECT_EQ(AUGraphNewNode(graph, &kOutputUnit, 0, nullptr, &outputNode), noErr);
  EXPECT_EQ(AUGraphOpen(graph), noErr);
  EXPECT_EQ(AUGraphInitialize(graph), noErr);
  EXPECT_EQ(AUGraphGetNodeInfo(graph, outputNode, nullptr, nullptr, nullptr, &output), noErr);
  ReplaceInstrument();
}

void InstrumentGraph::ReplaceInstrument() {
  // Still 0 when the constructor calls this, so nothing is removed then. Later calls overwrite
  // both instrumentNode and instrument, which makes copies taken earlier stale.
  if (instrumentNode) {
    EXPECT_EQ(AUGraphRemoveNode(graph, instrumentNode), noErr);
  }
  EXPECT_EQ(AUGraphNewNode(graph, &kTestInstrument, 0, nullptr, &instrumentNode), noErr);
  EXPECT_EQ(AUGraphConnectNodeInput(graph, instrumentNode, 0, outputNode, 0), noErr);
  EXPECT_EQ(AUGraphGetNodeInfo(graph, instrumentNode, nullptr, nullptr, nullptr, &instrument), noErr);
}

InstrumentGraph::~InstrumentGraph() {
  if (graph) DisposeAUGraph(graph);
}

}  // namespace testsupport
