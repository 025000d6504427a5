#include "StudySaver.h"

#include "PtStdy.h"

IMPLEMENT_DYNAMIC(CStudySaver, CObject)

CStudySaver::CStudySaver(const CStudySaver &other)
    : CObject(),
      m_strFileName(other.m_strFileName),
      m_strPatientName(other.m_strPatientName),
      m_strPatientId(other.m_strPatientId),
      m_strDescription(other.m_strDescription),
      m_nNumImages(other.m_nNumImages),
      m_rangeFirstFrame(other.m_rangeFirstFrame),
      m_rangeSummed(other.m_rangeSummed),
      m_rangeVertical(other.m_rangeVertical),
      m_rangeHorizontal(other.m_rangeHorizontal),
      m_Pages(other.m_Pages)
{
}

CStudySaver::~CStudySaver()
{
    if (CPtStdy *study = m_pStudy) {
        m_pStudy = nullptr;
        study->m_Saver = nullptr;  // so the study does not delete this saver again
        delete study;
    }
}

void CStudySaver::SetStudy(CPtStdy *study)
{
    if (m_pStudy == study)
        return;
    if (m_pStudy && m_pStudy->m_Saver == this)
        m_pStudy->m_Saver = nullptr;
    m_pStudy = study;
    if (study)
        study->m_Saver = this;
}

void CStudySaver::WriteStudyDesc() {}
