#include "tools/doctor_analysis.h"

#include <algorithm>
#include <utility>

#include "storage/node_subject.h"

namespace kestro {

DoctorAnalysis::DoctorAnalysis() { ResetAll(); }

void DoctorAnalysis::ResetFileLists() {
  valid_fftable_.clear();
  fflist_.clear();
  invalid_fflist_.clear();
  SubjectNode root;
  root.subject = "ROOT";
  root.parent_id = std::string(NO_PARENT_ID);
  root.node_id = std::string(ROOT_NODE_ID);
  valid_fftable_[root.node_id] = root;
  SubjectNode dataRoot;
  dataRoot.subject = "DATAROOT";
  dataRoot.parent_id = std::string(NO_PARENT_ID);
  dataRoot.node_id = std::string(DATA_ROOT_NODE_ID);
  valid_fftable_[dataRoot.node_id] = dataRoot;
}

void DoctorAnalysis::ResetDataLists() {
  datalist_.clear();
  invalid_dftable_.clear();
  fileDataOrder_.clear();
  invalid_datatable_.clear();
  orphanOrder_.clear();
}

void DoctorAnalysis::ResetAll() {
  ResetFileLists();
  ResetDataLists();
}

bool DoctorAnalysis::_isValidParent(const std::string& parentId) const {
  return valid_fftable_.count(parentId) != 0;
}

void DoctorAnalysis::_makeValid(SubjectNode node) {
  if (node.data_id) {
    auto [entry, inserted] = invalid_dftable_.try_emplace(*node.data_id);
    if (inserted) fileDataOrder_.push_back(*node.data_id);
    entry->second.entries.push_back(node);
  }
  std::string id = node.node_id;
  valid_fftable_[id] = std::move(node);
}

void DoctorAnalysis::addNode(SubjectNode node) {
  if (node.isdata) {
    datalist_.push_back(std::move(node));
  } else if (_isValidParent(node.parent_id)) {
    _makeValid(std::move(node));
  } else {
    fflist_.push_back(std::move(node));
  }
}

void DoctorAnalysis::analyseAllMsgs() {
  bool validatedAny = true;
  while (validatedAny && !fflist_.empty()) {
    validatedAny = false;
    std::vector<SubjectNode> stillPending;
    for (SubjectNode& node : fflist_) {
      if (_isValidParent(node.parent_id)) {
        _makeValid(std::move(node));
        validatedAny = true;
      } else {
        stillPending.push_back(std::move(node));
      }
    }
    fflist_ = std::move(stillPending);
  }
  invalid_fflist_.insert(invalid_fflist_.end(), fflist_.begin(), fflist_.end());
  fflist_.clear();

  for (const SubjectNode& part : datalist_) {
    auto fileData = invalid_dftable_.find(part.node_id);
    if (fileData != invalid_dftable_.end()) {
      fileData->second.found = true;
    } else {
      auto [group, inserted] = invalid_datatable_.try_emplace(part.node_id);
      if (inserted) orphanOrder_.push_back(part.node_id);
      group->second.push_back(part);
    }
  }

  for (const std::string& dataId : fileDataOrder_) {
    const FileData& fileData = invalid_dftable_.at(dataId);
    if (!fileData.found) {
      invalid_fflist_.insert(invalid_fflist_.end(), fileData.entries.begin(), fileData.entries.end());
    }
  }
}

std::vector<std::vector<SubjectNode>> DoctorAnalysis::orphanedData() const {
  std::vector<std::vector<SubjectNode>> groups;
  for (const std::string& dataId : orphanOrder_) groups.push_back(invalid_datatable_.at(dataId));
  return groups;
}

void DoctorAnalysis::forgetInvalidEntries(std::size_t count) {
  count = std::min(count, invalid_fflist_.size());
  invalid_fflist_.erase(invalid_fflist_.begin(), invalid_fflist_.begin() + static_cast<std::ptrdiff_t>(count));
}

void DoctorAnalysis::forgetOrphanedData(const std::string& dataId) {
  invalid_datatable_.erase(dataId);
  orphanOrder_.erase(std::remove(orphanOrder_.begin(), orphanOrder_.end(), dataId), orphanOrder_.end());
}

}  // namespace kestro
