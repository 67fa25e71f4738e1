/*
 * Runs the application with one request processor that outlives the call.
 */
#include "computation_server/application/run.hpp"
#include "computation_server/engine/request_processor_base.hpp"

int main(int argc, char** argv) {
  telka::csven::request_processor_base processor;
  return telka::csvap::run(processor, argc, argv);
}
