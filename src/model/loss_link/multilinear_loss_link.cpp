#include "model/loss_link/multilinear_loss_link.hpp"

namespace telka::mdll {

std::unique_ptr<loss_link_workspace> multilinear_loss_link::make_workspace(long) const { return nullptr; }

bool multilinear_loss_link::compute_workspace(matrix_type, loss_link_workspace*) const { return true; }

bool multilinear_loss_link::compute_workspace(matrix_type, index_vector_type, loss_link_workspace*) const {
  return true;
}

} // namespace telka::mdll
